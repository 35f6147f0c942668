// Driver core: instrument slots, status codes and the GPIB link.
#include <cmath>
#include <cstring>

#include "driver/kv.h"
#include "platform/gpib/gpib.h"

int kv_err;
int serial_mode;
int arrays_ready;
int open_count;
int gpib_address[KV_GPIB_SLOTS + 1];
int dev_handle[KV_GPIB_SLOTS + 1];
char cmd_buf[KV_BUF_SIZE];
char rsp_buf[KV_BUF_SIZE];
int rsp_count;
int com_port[KV_SERIAL_SLOTS + 1];
int group_addr[KV_SERIAL_SLOTS + 1];
int unit_addr[KV_SERIAL_SLOTS + 1];
int max_retries;
int retry_count;
int bcc_mode;
char frame_buf[KV_BUF_SIZE];
char rx_buf[KV_BUF_SIZE];
char text_buf[KV_BUF_SIZE];

char last_msg[KV_SERIAL_SLOTS + 1][KV_BUF_SIZE];
struct kv_status last_gpib_status[KV_GPIB_SLOTS + 1];
struct kv_status last_serial_status[KV_SERIAL_SLOTS + 1];

static const char kv_prefix[] = "kv";

void kv_reset_state(void) {
    kv_err = serial_mode = arrays_ready = open_count = rsp_count = 0;
    max_retries = retry_count = bcc_mode = 0;
    static const struct {
        void* at;
        size_t size;
    } tables[] = {
        {gpib_address, sizeof gpib_address},
        {dev_handle, sizeof dev_handle},
        {cmd_buf, sizeof cmd_buf},
        {rsp_buf, sizeof rsp_buf},
        {com_port, sizeof com_port},
        {group_addr, sizeof group_addr},
        {unit_addr, sizeof unit_addr},
        {frame_buf, sizeof frame_buf},
        {rx_buf, sizeof rx_buf},
        {text_buf, sizeof text_buf},
        {last_msg, sizeof last_msg},
        {last_gpib_status, sizeof last_gpib_status},
        {last_serial_status, sizeof last_serial_status},
    };
    for (const auto& t : tables)
        memset(t.at, 0, t.size);
}

static int kv_gpib_slot(int instrument_id) {
    return instrument_id >= 1 && instrument_id <= KV_GPIB_SLOTS;
}

static int kv_serial_slot(int instrument_id) {
    return instrument_id >= 1 && instrument_id <= KV_SERIAL_SLOTS;
}

// The descriptor behind a GPIB slot; an id outside the table is a slot never opened.
static int kv_handle(int instrument_id) {
    return kv_gpib_slot(instrument_id) ? dev_handle[instrument_id] : 0;
}

// Clearing the device manager while a slot still holds a descriptor would let that slot reach
// whichever device gets the descriptor next.
static int kv_slot_holds_device(void) {
    for (int i = 1; i <= KV_GPIB_SLOTS; i++)
        if (dev_handle[i] > 0)
            return 1;
    return 0;
}

static int kv_bus_failed(int status) {
    return (status & gpib::ERR) != 0;
}

// Transfers count as failed on the error bit, and also on a status of 0 or less.
static int kv_transfer_failed(int status) {
    return status <= 0 || kv_bus_failed(status);
}

int kv_invalid_integer_range(int value, int low, int high, int code) {
    if (value < low || value > high) {
        kv_err = code;
        return -1;
    }
    return 0;
}

int kv_invalid_real_range(double value, double low, double high, int code) {
    if (!(value >= low && value <= high)) { // NaN fails both comparisons
        kv_err = code;
        return -1;
    }
    return 0;
}

void kv_setup_arrays(void) {
    if (arrays_ready)
        return;
    for (int slot = 1; slot <= KV_SERIAL_SLOTS; slot++) {
        group_addr[slot] = -1;
        unit_addr[slot] = -1;
        com_port[slot] = 0;
    }
    arrays_ready = 1;
}

int kv_open_instr_gpib(int address) {
    int slot = 0;
    for (int i = 1; i <= KV_GPIB_SLOTS && slot == 0; i++)
        if (gpib_address[i] == address)
            slot = i;
    for (int i = 1; i <= KV_GPIB_SLOTS && slot == 0; i++)
        if (gpib_address[i] == 0)
            slot = i;
    if (slot == 0) {
        kv_err = KV_ERR_NO_SLOT;
        return -1;
    }
    if (dev_handle[slot] <= 0) {
        if (open_count <= 0 && !kv_slot_holds_device())
            gpib::CloseInstrDevs(kv_prefix);
        dev_handle[slot] = gpib::OpenDev("", kv_prefix);
        if (dev_handle[slot] <= 0) {
            kv_err = KV_ERR_NO_SLOT;
            return -1;
        }
    }
    if (kv_bus_failed(gpib::ibpad(dev_handle[slot], address))) {
        kv_err = KV_ERR_ADDRESS;
        return -1;
    }
    gpib_address[slot] = address;
    open_count++;
    return slot;
}

int kv_close_instr_gpib(int instrument_id) {
    if (kv_handle(instrument_id) != 0) {
        gpib::CloseDev(dev_handle[instrument_id]);
        dev_handle[instrument_id] = 0;
        gpib_address[instrument_id] = 0;
        open_count--;
    } else {
        kv_err = KV_ERR_CLOSE;
    }
    return kv_err;
}

int kv_device_closed_gpib(int instrument_id) {
    if (kv_handle(instrument_id) > 0)
        return 0;
    kv_err = KV_ERR_NOT_OPEN;
    return -1;
}

int kv_close_instr_serial(int instrument_id) {
    if (kv_serial_slot(instrument_id) && group_addr[instrument_id] >= 0 && unit_addr[instrument_id] >= 0) {
        com_port[instrument_id] = 0;
        group_addr[instrument_id] = -1;
        unit_addr[instrument_id] = -1;
        last_msg[instrument_id][0] = '\0';
    } else {
        kv_err = KV_ERR_CLOSE;
    }
    return kv_err;
}

int kv_device_closed_serial(int instrument_id) {
    // Slot 10 exists only on the GPIB side; as a serial slot it is never open.
    if (!kv_serial_slot(instrument_id) || (group_addr[instrument_id] < 0 && unit_addr[instrument_id] < 0)) {
        kv_err = KV_ERR_NOT_OPEN;
        return -1;
    }
    return 0;
}

// The reply is what the count says, never more: the buffer may still hold the rest of an older,
// longer reply. A count the read cannot have (below 0, beyond what was asked) is a failed read.
int kv_read_msg_gpib(int instrument_id, char* buffer, int count) {
    rsp_count = 0;
    if (kv_transfer_failed(gpib::ibrd(kv_handle(instrument_id), buffer, count)) || gpib::ibcnt < 0 ||
        gpib::ibcnt > count) {
        kv_err = KV_ERR_READ;
        return kv_err;
    }
    rsp_count = gpib::ibcnt;
    if (rsp_count < count)
        buffer[rsp_count] = '\0';
    kv_err = 0;
    return kv_err;
}

// The error bit first, then the count: a write that moved fewer bytes than the message left the
// decade with part of it, and is no success.
int kv_write_msg_gpib(int instrument_id, const char* buffer, int count) {
    if (kv_transfer_failed(gpib::ibwrt(kv_handle(instrument_id), buffer, count)) || gpib::ibcnt != count)
        kv_err = KV_ERR_WRITE;
    else
        kv_err = 0;
    return kv_err;
}

int kv_init_gpib(int address, short* instrument_id) {
    kv_err = 0;
    serial_mode = 0;
    if (kv_invalid_integer_range(address, 0, 30, -1))
        return kv_err;
    int slot = kv_open_instr_gpib(address);
    if (slot <= 0)
        return kv_err;
    if (kv_bus_failed(gpib::ibeos(dev_handle[slot], 0x040A))) {
        kv_err = KV_ERR_VERIFY;
        return kv_err;
    }
    *instrument_id = static_cast<short>(slot);
    gpib::ibconfig(dev_handle[slot], gpib::IbcREADDR, 1);
    kv_setup_arrays();
    return 0;
}

int kv_close(int instrument_id) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (serial_mode == 0) {
        if (kv_device_closed_gpib(instrument_id))
            return kv_err;
        kv_close_instr_gpib(instrument_id);
    } else {
        if (kv_device_closed_serial(instrument_id))
            return kv_err;
        kv_close_instr_serial(instrument_id);
    }
    return kv_err;
}

int kv_local_gpib(int instrument_id) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (kv_device_closed_gpib(instrument_id))
        return kv_err;
    if (kv_bus_failed(gpib::ibloc(dev_handle[instrument_id])))
        kv_err = KV_ERR_LOCAL;
    return kv_err;
}

int kv_timout_gpib(int instrument_id, int timeout_code) {
    kv_err = 0;
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (kv_bus_failed(gpib::ibtmo(dev_handle[instrument_id], timeout_code)))
        kv_err = KV_ERR_LOCAL;
    return kv_err;
}

int kv_poll_gpib(int instrument_id, char* status_byte) {
    // Guarded here as well: an id outside the table would index past it.
    if (kv_invalid_integer_range(instrument_id, 1, KV_GPIB_SLOTS, -1))
        return kv_err;
    if (kv_transfer_failed(gpib::ibrsp(dev_handle[instrument_id], status_byte)))
        kv_err = KV_ERR_POLL;
    else
        kv_err = 0;
    return kv_err;
}
