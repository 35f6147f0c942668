// Formatted text bounded by its target: FmtBounded.
#include <cstdarg>
#include <cstring>

#include "platform/ui/ui.h"

namespace {

// The target and the place of its next byte: never past its size, always room for the terminator.
struct Out {
    char* target;
    std::size_t size;
    std::size_t pos = 0;
    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && pos + 1 < size; ++i)
            target[pos++] = s[i];
    }
};

// The digits of v at the end of buf, lower-case; their count. A step writes six of them, so
// snprintf's locale and format parsing would cost more than the rest of the step.
std::size_t digits(char (&buf)[32], unsigned v, unsigned base) {
    std::size_t n = 0;
    do {
        unsigned d = v % base;
        buf[sizeof buf - 1 - n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        v /= base;
    } while (v != 0);
    return n;
}

void put_number(Out& out, unsigned magnitude, unsigned base, bool negative) {
    char num[32];
    std::size_t n = digits(num, magnitude, base);
    if (negative)
        out.put("-", 1);
    out.put(num + sizeof num - n, n);
}

// "%s[a]<" starts after the target's text, "%s<" (or neither) at its beginning; the rest of the format.
const char* start(Out& out, const char* f) {
    if (std::strncmp(f, "%s[a]<", 6) == 0) {
        out.pos = strnlen(out.target, out.size - 1);
        return f + 6;
    }
    return std::strncmp(f, "%s<", 3) == 0 ? f + 3 : f;
}

// The conversion at f (the character after '%'), its argument taken from ap.
void convert(Out& out, const char* f, std::va_list& ap) {
    switch (*f) {
    case 's': {
        const char* s = va_arg(ap, const char*);
        out.put(s ? s : "", s ? std::strlen(s) : 0);
        break;
    }
    case 'i':
    case 'd': {
        int v = va_arg(ap, int);
        // By the magnitude as unsigned, so INT_MIN needs no special case.
        put_number(out, v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v), 10, v < 0);
        break;
    }
    case 'x':
        put_number(out, va_arg(ap, unsigned), 16, false);
        break;
    case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        out.put(&c, 1);
        break;
    }
    case '%':
        out.put("%", 1);
        break;
    default:
        out.put(f - 1, 2);
        break;
    }
}

} // namespace

int FmtBounded(char* target, std::size_t size, const char* format, ...) {
    if (target == nullptr || size == 0 || format == nullptr)
        return -1;
    Out out{target, size};
    std::va_list ap;
    va_start(ap, format);
    for (const char* f = start(out, format); *f != '\0'; ++f) {
        if (*f != '%' || f[1] == '\0') {
            out.put(f, 1);
            continue;
        }
        convert(out, ++f, ap);
    }
    va_end(ap);
    target[out.pos] = '\0';
    return static_cast<int>(out.pos);
}
