// Message framing and the decade commands, over whichever link serial_mode chooses.
#include <cstring>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/gpib/gpib.h"
#include "platform/rs232/rs232.h"

enum { KV_MAX_TEXT = KV_BUF_SIZE - 3 }; // text, CR, LF and the terminator fill cmd_buf
enum { KV_MAX_SERIAL_TEXT = 91 };       // with CR LF, the 93 bytes that fit one X3.28 frame

// The message a read in serial mode sends again: the last one sent to that slot.
static const char* kv_last_msg(int instrument_id) {
    return instrument_id >= 1 && instrument_id <= KV_SERIAL_SLOTS ? last_msg[instrument_id] : "";
}

// The kept status of a slot of the link in use; null for an id outside its table.
static struct kv_status* kv_status_of(int instrument_id) {
    if (serial_mode == 0)
        return instrument_id >= 1 && instrument_id <= KV_GPIB_SLOTS ? &last_gpib_status[instrument_id]
                                                                    : nullptr;
    return instrument_id >= 1 && instrument_id <= KV_SERIAL_SLOTS ? &last_serial_status[instrument_id]
                                                                  : nullptr;
}

// Keeps what the exchange left on the bus and the line; gives its result.
static int kv_keep_status(int instrument_id, int result) {
    if (struct kv_status* kept = kv_status_of(instrument_id)) {
        kept->bus_status = gpib::ibsta;
        kept->port_error = rs232::GetRs232Err();
        kept->retries = retry_count;
    }
    return result;
}

static int kv_send_now(int instrument_id, const char* text) {
    kv_err = 0;
    size_t length = strnlen(text, KV_BUF_SIZE);
    size_t longest = serial_mode == 0 ? size_t{KV_MAX_TEXT} : size_t{KV_MAX_SERIAL_TEXT};
    if (length > longest) {
        // Refused before anything is written past cmd_buf or sent.
        kv_err = KV_ERR_WRITE;
        return kv_err;
    }
    memmove(cmd_buf, text, length); // the text may be cmd_buf itself
    cmd_buf[length] = '\r';
    cmd_buf[length + 1] = '\n';
    cmd_buf[length + 2] = '\0';
    if (serial_mode == 0) {
        kv_err = kv_write_msg_gpib(instrument_id, cmd_buf, static_cast<int>(length + 2));
    } else {
        if (instrument_id >= 1 && instrument_id <= KV_SERIAL_SLOTS)
            memcpy(last_msg[instrument_id], cmd_buf, length + 3);
        kv_err = kv_send_x3_28(instrument_id, "sr", cmd_buf);
    }
    return kv_err == 0 ? 0 : kv_err;
}

static int kv_receive_now(int instrument_id, char* buffer) {
    kv_err = 0;
    if (serial_mode == 0) {
        kv_err = kv_read_msg_gpib(instrument_id, buffer, KV_READ_SIZE);
    } else {
        kv_err = kv_send_x3_28(instrument_id, "sr", kv_last_msg(instrument_id));
        if (kv_err != 0)
            return kv_err;
        rsp_count = 0;
        kv_err = kv_receive_x3_28(instrument_id, "po", "", buffer);
        if (kv_err == 0)
            rsp_count = static_cast<int>(strnlen(buffer, KV_BUF_SIZE - 1)); // the link ends its text
    }
    return kv_err == 0 ? 0 : kv_err;
}

int kv_send(int instrument_id, const char* text) {
    return kv_keep_status(instrument_id, kv_send_now(instrument_id, text));
}

int kv_receive(int instrument_id, char* buffer) {
    return kv_keep_status(instrument_id, kv_receive_now(instrument_id, buffer));
}

int kv_last_status(int instrument_id, struct kv_status* out) {
    if (out == nullptr)
        return -2;
    struct kv_status* kept = kv_status_of(instrument_id);
    if (kept == nullptr) {
        // No slot has had an exchange with this id: what the link's last call left is all there is.
        *out = {gpib::ibsta, rs232::GetRs232Err(), retry_count};
        return KV_ERR_NOT_OPEN;
    }
    *out = *kept;
    return 0;
}

// The first length characters of the reply in rsp_buf, no further than its count; zeros fill the
// rest, and one ends the text at length.
static void kv_take_reply(char* out, int length) {
    int taken = length < rsp_count ? length : rsp_count;
    memcpy(out, rsp_buf, static_cast<size_t>(taken));
    memset(out + taken, 0, static_cast<size_t>(length - taken) + 1);
}

int kv_set_value(int instrument_id, char* setting, int length) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1) ||
        kv_invalid_integer_range(length, 0, KV_MAX_TEXT, -3))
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
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1) ||
        kv_invalid_integer_range(length, 0, KV_READ_SIZE, -3))
        return kv_err;
    if (kv_receive(instrument_id, rsp_buf) != 0)
        return kv_err;
    kv_take_reply(reading, length);
    return 0;
}

int kv_read_and_set(int instrument_id, char* setting, char* read_back, int length) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1) ||
        kv_invalid_integer_range(length, 0, KV_READ_SIZE, -4))
        return kv_err;
    if (kv_receive(instrument_id, rsp_buf) != 0)
        return kv_err;
    for (int i = 0; i < length; i++) {
        // A position the reply does not tell stays marked: there is nothing to keep.
        if ((setting[i] == 'X' || setting[i] == 'x') && i < rsp_count)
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
    kv_take_reply(read_back, length);
    for (int i = 0; i < length; i++)
        if (setting[i] != read_back[i]) {
            kv_err = KV_ERR_VERIFY;
            return kv_err;
        }
    return 0;
}

int kv_DMM2(int instrument_id, char* state) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    // The text matched, so it has room for the letter and its terminator.
    if (strncmp(state, "On", 3) == 0)
        memcpy(state, "S", 2);
    else if (strncmp(state, "Off", 4) == 0)
        memcpy(state, "R", 2);
    else
        return 0;
    if (kv_send(instrument_id, state) != 0)
        return kv_err;
    return 0;
}
