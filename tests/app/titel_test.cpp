// What the main window's title adds for the bus it is on: the operator must never take the
// simulator, an adapter or a gateway for a board in the rack.
#include <gtest/gtest.h>

#include <string>

#include "app/Seriell.h"
#include "platform/gpib/gpib.h"

namespace {

TEST(BusTitel, NamesWhatIsBehindTheBus) {
    struct Row {
        const char* name;
        gpib::BusKind bus;
        const char* added;
    };
    const Row rows[] = {
        {"board", {gpib::BusKind::board, ""}, ""},
        {"simulator", {gpib::BusKind::simulator, ""}, " [SIMULIERTER IEC-BUS]"},
        {"adapter",
         {gpib::BusKind::adapter, "/dev/serial/by-id/usb-ar488"},
         " [IEC-BUS über Adapter /dev/serial/by-id/usb-ar488]"},
        {"adapter over TCP",
         {gpib::BusKind::adapter, "tcp:[::1]:1234"},
         " [IEC-BUS über Adapter tcp:[::1]:1234]"},
        {"gateway", {gpib::BusKind::lan, "127.0.0.1"}, " [IEC-BUS über LAN 127.0.0.1]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BusTitel(r.bus), r.added);
    }
}

} // namespace
