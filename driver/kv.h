// The decade driver's whole public face: operations, utilities, state and status codes.
#pragma once

// Status codes.
enum {
    KV_OK = 0,
    KV_ERR_NO_SLOT = 220,
    KV_ERR_CLOSE = 221,
    KV_ERR_POLL = 226,
    KV_ERR_WRITE = 230,
    KV_ERR_READ = 231,
    KV_ERR_NOT_OPEN = 232,
    KV_ERR_ADDRESS = 233,
    KV_ERR_LOCAL = 234,
    KV_ERR_VERIFY = 237,
    KV_ERR_RETRIES = 300,
    KV_ERR_EOT = 301,
};

enum { KV_BUF_SIZE = 104, KV_GPIB_SLOTS = 10, KV_SERIAL_SLOTS = 9, KV_READ_SIZE = 100 };

// Driver state: one instance per process, all zero at start.
extern int kv_err;
extern int serial_mode;
extern int arrays_ready;
extern int open_count;
extern int gpib_address[KV_GPIB_SLOTS + 1];
extern int dev_handle[KV_GPIB_SLOTS + 1];
extern char cmd_buf[KV_BUF_SIZE];
extern char rsp_buf[KV_BUF_SIZE];
// Bytes of the last reply read: the GPIB read's count, or the length of the serial link's reply text.
// Nothing behind them belongs to the reply.
extern int rsp_count;
extern int com_port[KV_SERIAL_SLOTS + 1];
extern int group_addr[KV_SERIAL_SLOTS + 1];
extern int unit_addr[KV_SERIAL_SLOTS + 1];
extern int max_retries;
extern int retry_count;
extern int bcc_mode;
extern char frame_buf[KV_BUF_SIZE];
extern char rx_buf[KV_BUF_SIZE];
extern char text_buf[KV_BUF_SIZE];
// Per serial slot 1 to 9: the last message sent to it, which a read sends again (empty: none yet).
extern char last_msg[KV_SERIAL_SLOTS + 1][KV_BUF_SIZE];
// What a slot's last exchange (kv_send, kv_receive and the commands over them) left: the bus status
// word, the port's error and the retries it took. Kept per slot of the link in use, so a second
// instrument's exchange does not change the first's.
struct kv_status {
    int bus_status;
    int port_error;
    int retries;
};
extern struct kv_status last_gpib_status[KV_GPIB_SLOTS + 1];
extern struct kv_status last_serial_status[KV_SERIAL_SLOTS + 1];
// Puts all of the state above back to its program-start value (all zero); nothing is closed.
void kv_reset_state(void);

// GPIB link and slots.
int kv_init_gpib(int address, short* instrument_id);
int kv_close(int instrument_id);
int kv_local_gpib(int instrument_id);
int kv_timout_gpib(int instrument_id, int timeout_code);
int kv_poll_gpib(int instrument_id, char* status_byte);

int kv_open_instr_gpib(int address);
int kv_close_instr_gpib(int instrument_id);
int kv_device_closed_gpib(int instrument_id);
int kv_close_instr_serial(int instrument_id);
int kv_device_closed_serial(int instrument_id);
int kv_read_msg_gpib(int instrument_id, char* buffer, int count);
int kv_write_msg_gpib(int instrument_id, const char* buffer, int count);
int kv_invalid_integer_range(int value, int low, int high, int code);
int kv_invalid_real_range(double value, double low, double high, int code);
void kv_setup_arrays(void);

// Messages and decade commands.
int kv_send(int instrument_id, const char* text);
int kv_receive(int instrument_id, char* buffer);
int kv_set_value(int instrument_id, char* setting, int length);
int kv_get_value(int instrument_id, char* reading, int length);
int kv_read_and_set(int instrument_id, char* setting, char* read_back, int length);
int kv_DMM2(int instrument_id, char* state);

// Serial link, ANSI X3.28.
int kv_init_serial(int com, int baud, double timeout, int bcc, int group, int unit, int* instrument_id);
int kv_open_instr_serial(int com, int baud, int group, int unit);
// The two exchanges first open a line again that an earlier one lost (its far end closed, its device
// went away): 230 while that fails, with the port's error in rs232::GetRs232Err().
int kv_send_x3_28(int instrument_id, const char* function_code, const char* text);
int kv_receive_x3_28(int instrument_id, const char* function_code, const char* text, char* reply);
int kv_receive_and_ack(int instrument_id, char* reply);
int kv_send_x3_28_message(int instrument_id, const char* function_code, const char* text);
int kv_calculate_bcc(const char* block);

// The last status of a slot of the link in use. For an id outside its table KV_ERR_NOT_OPEN, with
// what the link's last call left, whichever slot it was for; -2 without `out`.
int kv_last_status(int instrument_id, struct kv_status* out);
