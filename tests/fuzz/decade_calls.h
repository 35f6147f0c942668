// The decade commands both links share, each with its arguments from the fuzz input: lengths from
// below 0 to past the buffers, texts with and without marks, ids inside and outside the tables.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/kv.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

enum { kDecadeCalls = 7 };

inline void decade_call(int which, Input& in, int slot) {
    static const char* const states[] = {"On", "Off", "on", "Of", ""};
    char text[KV_BUF_SIZE + 16];
    char back[KV_BUF_SIZE + 16];
    switch (which % kDecadeCalls) {
    case 0:
    case 2: {
        int length = in.next_or(6) % 110 - 4;
        std::string t = in.text(KV_BUF_SIZE - 1);
        // Behind the text: a setting's characters, or marks to be filled in from the reply.
        std::memset(text, which == 0 ? '5' : 'x', sizeof text);
        std::memcpy(text, t.data(), t.size());
        text[which == 0 || t.size() > 8 ? t.size() : 8] = '\0';
        if (which == 0)
            kv_set_value(slot, text, length);
        else
            kv_read_and_set(slot, text, back, length);
        break;
    }
    case 1:
        kv_get_value(slot, back, in.next_or(6) % 110 - 4);
        break;
    case 3:
        std::snprintf(text, sizeof text, "%s", states[in.next_or(0) % 5]);
        kv_DMM2(slot, text);
        break;
    case 4:
        kv_close(slot);
        break;
    case 5:
        kv_send(slot, in.text(KV_BUF_SIZE + 4).c_str());
        break;
    case 6:
        kv_receive(slot, back);
        break;
    }
}

} // namespace fuzz
