// A panel file read whole and at once: a regular file within a size bound, never a FIFO or a device.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>

namespace ui {

// The whole file, if it is a regular file of at most `max_bytes`; else nothing and `why` says what it
// is ("is a folder, not a panel file", "is larger than N KiB", "cannot be read: ..."). Never blocks on
// a FIFO or a device.
std::optional<QByteArray> read_bounded_file(const std::string& path, long max_bytes, std::string& why);

} // namespace ui
