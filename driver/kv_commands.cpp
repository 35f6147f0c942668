// Message framing and the decade commands, over whichever link serial_mode chooses.
#include <cstring>

#include "driver/kv.h"
#include "platform/delay.h"

enum { KV_MAX_TEXT = KV_BUF_SIZE - 3 }; // text, CR, LF and the terminator fill cmd_buf

int kv_send(int instrument_id, const char* text) {
    kv_err = 0;
    size_t length = strnlen(text, KV_BUF_SIZE);
    if (length > KV_MAX_TEXT) {
        // Refused before anything is written past cmd_buf or sent.
        kv_err = KV_ERR_WRITE;
        return kv_err;
    }
    memmove(cmd_buf, text, length); // the text may be cmd_buf itself
    cmd_buf[length] = '\r';
    cmd_buf[length + 1] = '\n';
    cmd_buf[length + 2] = '\0';
    if (serial_mode == 0)
        kv_err = kv_write_msg_gpib(instrument_id, cmd_buf, static_cast<int>(length + 2));
    else
        kv_err = kv_send_x3_28(instrument_id, "sr", cmd_buf);
    return kv_err == 0 ? 0 : kv_err;
}

int kv_receive(int instrument_id, char* buffer) {
    kv_err = 0;
    if (serial_mode == 0) {
        kv_err = kv_read_msg_gpib(instrument_id, buffer, KV_READ_SIZE);
    } else {
        kv_err = kv_send_x3_28(instrument_id, "sr", cmd_buf);
        if (kv_err != 0)
            return kv_err;
        kv_err = kv_receive_x3_28(instrument_id, "po", "", buffer);
    }
    return kv_err == 0 ? 0 : kv_err;
}

int kv_set_value(int instrument_id, char* setting, int length) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    for (int i = 0; i < length; i++)
        if (setting[i] == 'a')
            setting[i] = 'A';
    setting[length] = '\0'; // the caller's buffer holds length + 1 characters
    if (kv_send(instrument_id, setting) != 0)
        return kv_err;
    return 0;
}

int kv_get_value(int instrument_id, char* reading, int length) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (kv_receive(instrument_id, rsp_buf) != 0)
        return kv_err;
    for (int i = 0; i < length; i++)
        reading[i] = rsp_buf[i];
    reading[length] = '\0';
    return 0;
}

int kv_read_and_set(int instrument_id, char* setting, char* read_back, int length) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (kv_receive(instrument_id, rsp_buf) != 0)
        return kv_err;
    for (int i = 0; i < length; i++) {
        if (setting[i] == 'X' || setting[i] == 'x')
            setting[i] = rsp_buf[i];
        if (setting[i] == 'a')
            setting[i] = 'A';
    }
    platform::Delay(0.1);
    if (kv_send(instrument_id, setting) != 0)
        return kv_err;
    platform::Delay(0.1);
    if (kv_receive(instrument_id, rsp_buf) != 0)
        return kv_err;
    for (int i = 0; i < length; i++)
        read_back[i] = rsp_buf[i];
    read_back[length] = '\0';
    for (int i = 0; i < length; i++)
        if (setting[i] != read_back[i])
            return KV_ERR_VERIFY;
    return 0;
}

int kv_DMM2(int instrument_id, char* state) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (strcmp(state, "On") == 0)
        strcpy(state, "S");
    else if (strcmp(state, "Off") == 0)
        strcpy(state, "R");
    else
        return 0;
    if (kv_send(instrument_id, state) != 0)
        return kv_err;
    return 0;
}
