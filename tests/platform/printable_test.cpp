// Bytes written out for people: each style as its readers know it, and nothing left that could
// break a line or act on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable.h"
#include "platform/trace.h"

namespace {

using platform::Escape;

// The styles differ in what they leave alone. The text style keeps quotes and UTF-8 letters but
// escapes controls, CR and LF as hex. The bytes style writes CR and LF by their short names and
// each high byte as hex. The quoted style also puts a backslash before a quote or a backslash.
TEST(Printable, EachStyleWritesTheBytesAsItsReadersKnowThem) {
    struct Row {
        const char* name;
        Escape style;
        std::string in;
        std::string out;
    };
    // Some literals are split because a C++ hex escape takes every hex digit that follows: "\x9B"
    // joined to "b" would be read as one longer escape. The end marker gives its length, since a
    // plain literal would stop at the NUL.
    const Row rows[] = {
        {"text: line end", Escape::text, "a\r\nb", "a\\x0D\\x0Ab"},
        {"text: terminal escape", Escape::text, "\x1B[31m", "\\x1B[31m"},
        {"text: DEL", Escape::text, "a\x7F", "a\\x7F"},
        {"text: UTF-8 kept", Escape::text,
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"text: C1 control", Escape::text,
         "a\xC2\x9B"
         "b",
         "a\\u009Bb"},
        {"text: NBSP is no control", Escape::text, "\xC2\xA0", "\xC2\xA0"},
        {"text: lead byte at the end", Escape::text, "a\xC2", "a\xC2"},
        {"text: quotes kept", Escape::text, "\"\\", "\"\\"},
        {"bytes: message", Escape::bytes, "12A456\r\n", "12A456\\r\\n"},
        {"bytes: end marker", Escape::bytes, std::string("\x04\0", 2), "\\x04\\x00"},
        {"bytes: UTF-8 as bytes", Escape::bytes, "\xC3\x84", "\\xC3\\x84"},
        {"bytes: quotes kept", Escape::bytes, "\"\\", "\"\\"},
        {"quoted: quotes escaped", Escape::quoted, "say \"\\\"", "say \\\"\\\\\\\""},
        {"quoted: line end", Escape::quoted, "1\r\n", "1\\r\\n"},
        {"quoted: high byte", Escape::quoted, "\xFF", "\\xFF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(platform::printable(r.in, r.style), r.out);
    }
}

TEST(Printable, TheTraceShowsHexThenQuotedText) {
    struct Row {
        const char* name;
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // The limit counts input bytes and cuts the hex and the quoted part alike: "123" with limit 2
    // gives 31 32, then "12", then one more byte reported.
    const Row rows[] = {
        {"message",
         "\x04"
         "1\r\n",
         128, "04 31 0D 0A \"\\x041\\r\\n\""},
        {"nothing", "", 128, "\"\""},
        {"cut", "123", 2, "31 32 \"12\" (+1 more)"},
        {"none shown", "12", 0, "\"\" (+2 more)"},
        {"quote", "\"", 128, "22 \"\\\"\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(platform::trace_bytes(r.in.data(), r.in.size(), r.limit), r.out);
    }
}

} // namespace
