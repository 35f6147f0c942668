// Serial link: the ANSI X3.28 block protocol over RS-232. The driver is the master of the line.
#include <cstring>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"

enum { STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15 };
enum { KV_RX_TEXT = 99 };

static const char kv_hex[] = "0123456789ABCDEF";

// The exchange routines only work on open serial slots 1 to 9.
static int kv_serial_slot_open(int instrument_id) {
    return instrument_id >= 1 && instrument_id <= KV_SERIAL_SLOTS && group_addr[instrument_id] >= 0 &&
           unit_addr[instrument_id] >= 0;
}

// A line lost in an earlier exchange (the far end closed it, the device went away and may be back
// behind its name) is opened again before the next one; 230 when it cannot be, the port's error kept.
static int kv_open_again_serial(int port) {
    if (!rs232::line_lost(port))
        return 0;
    rs232::reopen(port);
    return rs232::GetRs232Err() != 0 ? KV_ERR_WRITE : 0;
}

int kv_calculate_bcc(const char* block) {
    unsigned char bcc = 0;
    for (const char* p = block; *p != '\0'; p++)
        bcc ^= static_cast<unsigned char>(*p);
    return bcc | 0x80;
}

int kv_open_instr_serial(int com, int baud, int group, int unit) {
    int slot = 0;
    for (int i = 1; i <= KV_SERIAL_SLOTS && slot == 0; i++)
        if (group_addr[i] == group && unit_addr[i] == unit)
            slot = i;
    for (int i = 1; i <= KV_SERIAL_SLOTS && slot == 0; i++)
        if (group_addr[i] < 0 && unit_addr[i] < 0)
            slot = i;
    if (slot == 0) {
        kv_err = KV_ERR_NO_SLOT;
        return -1;
    }
    com_port[slot] = com;
    rs232::OpenComConfig(com, "", baud, 0, 8, 1, 512, 512);
    if (rs232::GetRs232Err() != 0) {
        kv_err = rs232::GetRs232Err();
        com_port[slot] = 0;
        group_addr[slot] = -1;
        unit_addr[slot] = -1;
        return -1;
    }
    if (group_addr[slot] != group || unit_addr[slot] != unit)
        last_msg[slot][0] = '\0'; // a new decade on the slot has been sent nothing yet
    group_addr[slot] = group;
    unit_addr[slot] = unit;
    return slot;
}

int kv_init_serial(int com, int baud, double timeout, int bcc, int group, int unit, int* instrument_id) {
    serial_mode = 1;
    kv_err = 0;
    kv_setup_arrays();
    if (kv_invalid_integer_range(com, 1, 4, -1) || kv_invalid_integer_range(baud, 1200, 19200, -2) ||
        kv_invalid_real_range(timeout, 0.0, 72000.0, -3) || kv_invalid_integer_range(bcc, 0, 1, -4) ||
        kv_invalid_integer_range(group, 0, 15, -5) || kv_invalid_integer_range(unit, 0, 15, -6))
        return kv_err;
    int slot = kv_open_instr_serial(com, baud, group, unit);
    if (slot <= 0)
        return kv_err;
    rs232::SetComTime(com, timeout);
    if (rs232::GetRs232Err() != 0) {
        kv_err = rs232::GetRs232Err();
        return kv_err;
    }
    max_retries = 5;
    bcc_mode = bcc;
    *instrument_id = slot;
    return 0;
}

int kv_send_x3_28_message(int instrument_id, const char* function_code, const char* text) {
    if (!kv_serial_slot_open(instrument_id))
        return KV_ERR_NOT_OPEN;
    size_t fc_len = strnlen(function_code, KV_BUF_SIZE);
    size_t text_len = strnlen(text, KV_BUF_SIZE);
    size_t frame_len = 5 + fc_len + 1 + (text_len == 0 ? 0 : text_len + 1 + (bcc_mode == 1 ? 1 : 0));
    // A frame that does not fit its buffer is refused before anything goes out.
    if (text_len + 2 > sizeof text_buf || frame_len + 1 > sizeof frame_buf)
        return KV_ERR_WRITE;
    size_t n = 0;
    frame_buf[n++] = EOT;
    frame_buf[n++] = kv_hex[group_addr[instrument_id] & 0xF];
    frame_buf[n++] = kv_hex[group_addr[instrument_id] & 0xF];
    frame_buf[n++] = kv_hex[unit_addr[instrument_id] & 0xF];
    frame_buf[n++] = kv_hex[unit_addr[instrument_id] & 0xF];
    memcpy(frame_buf + n, function_code, fc_len);
    n += fc_len;
    if (text_len == 0) {
        frame_buf[n++] = ENQ;
    } else {
        memcpy(text_buf, text, text_len);
        text_buf[text_len] = ETX;
        text_buf[text_len + 1] = '\0';
        frame_buf[n++] = STX;
        memcpy(frame_buf + n, text_buf, text_len + 1);
        n += text_len + 1;
        if (bcc_mode == 1)
            frame_buf[n++] = static_cast<char>(kv_calculate_bcc(text_buf));
    }
    frame_buf[n] = '\0';
    rs232::ComWrt(com_port[instrument_id], frame_buf, static_cast<int>(n));
    return rs232::GetRs232Err() != 0 ? KV_ERR_WRITE : 0;
}

int kv_send_x3_28(int instrument_id, const char* function_code, const char* text) {
    if (!kv_serial_slot_open(instrument_id))
        return KV_ERR_NOT_OPEN;
    int port = com_port[instrument_id];
    retry_count = 0;
    if (kv_open_again_serial(port) != 0)
        return KV_ERR_WRITE;
    rs232::FlushInQ(port);
    int strays = 0; // answers other than ACK, NAK and EOT, bounded like NAK
    for (;;) {
        int status = kv_send_x3_28_message(instrument_id, function_code, text);
        if (status != 0)
            return status;
        int answer = rs232::ComRdByte(port);
        if (rs232::GetRs232Err() != 0)
            return KV_ERR_READ;
        platform::Delay(0.01);
        if (answer == EOT)
            return KV_ERR_EOT;
        if (answer == ACK)
            return 0;
        if (answer == NAK) {
            if (retry_count >= max_retries)
                return KV_ERR_RETRIES;
            retry_count++;
        } else {
            if (strays >= max_retries)
                return KV_ERR_RETRIES;
            strays++;
        }
    }
}

int kv_receive_and_ack(int instrument_id, char* reply) {
    if (!kv_serial_slot_open(instrument_id))
        return KV_ERR_NOT_OPEN;
    int port = com_port[instrument_id];
    retry_count = 0;
    for (;;) {
        // The leading byte (STX in a good block) is dropped; after a time-out the block is awaited all the
        // same.
        if (rs232::ComRdByte(port) == EOT)
            return KV_ERR_EOT;
        int n = rs232::ComRdTerm(port, rx_buf, KV_RX_TEXT, ETX);
        if (rs232::GetRs232Err() != 0)
            return KV_ERR_READ;
        int bcc = 0;
        if (bcc_mode == 1) {
            bcc = rs232::ComRdByte(port);
            if (rs232::GetRs232Err() != 0)
                return KV_ERR_READ;
        }
        rx_buf[n] = ETX;
        rx_buf[n + 1] = '\0';
        int len = static_cast<int>(strlen(rx_buf));
        memcpy(text_buf, rx_buf, static_cast<size_t>(len) + 1);
        if (bcc_mode == 1 && bcc != kv_calculate_bcc(text_buf)) {
            rs232::ComWrtByte(port, NAK);
            if (retry_count >= max_retries)
                return KV_ERR_RETRIES;
            retry_count++;
            continue;
        }
        rs232::ComWrtByte(port, ACK);
        // The text without ETX and without its own last two bytes (CR LF); a shorter text gives nothing.
        int keep = len - 3 > 0 ? len - 3 : 0;
        memcpy(reply, rx_buf, static_cast<size_t>(keep));
        reply[keep] = '\0';
        return 0;
    }
}

int kv_receive_x3_28(int instrument_id, const char* function_code, const char* text, char* reply) {
    if (!kv_serial_slot_open(instrument_id))
        return KV_ERR_NOT_OPEN;
    int port = com_port[instrument_id];
    if (kv_open_again_serial(port) != 0)
        return KV_ERR_WRITE;
    rs232::FlushInQ(port);
    int status = kv_send_x3_28_message(instrument_id, function_code, text);
    if (status != 0)
        return status;
    status = kv_receive_and_ack(instrument_id, reply);
    if (status != 0)
        return status;
    rs232::ComRdByte(port); // the decade's closing byte; neither it nor a time-out matters
    return 0;
}
