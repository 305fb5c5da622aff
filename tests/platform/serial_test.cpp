/*
 * Drives the serial port functions from both ends of a pseudo-terminal: the port opened as COM7 is
 * the program's side, the line's master descriptor the device's side. The fixture opens both
 * before a case and closes the port after it. Sender plays a device that sends with pauses, and
 * Read turns one ReadSerial call into the bytes it returned. The time-out cases compare those
 * bytes with the schedule of the chunks, so the pauses lie well clear of the limits. Mode texts,
 * port names and the device list need no line.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "platform/clock.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::PtyLine;

// The device's end sends chunks after real pauses, from its own thread.
struct Step {
    // Counted from the end of the step before, not from the start: pauses of 0, 200 and 400 put
    // the chunks at 0, 200 and 600 ms.
    int pauseMs;
    std::string bytes;
};
class Sender {
public:
    // Sending starts at construction, so a read has to follow promptly. The steps are moved into
    // the thread, but the line is held by reference and must outlive the sender.
    Sender(const PtyLine& line, std::vector<Step> steps)
        : thread_([&line, steps = std::move(steps)] {
              for (const Step& s : steps) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
                  test::PtySend(line, s.bytes);
              }
          }) {}
    // Waits until the last step is sent, which keeps the line reference valid. Destroying a
    // std::thread that is still joinable would end the program.
    ~Sender() { thread_.join(); }

private:
    std::thread thread_;
};

std::string Read(SerialPort* port, size_t n, bool* ok = nullptr) {
    std::string buffer(n, '\0');
    // An impossible count, so that a ReadSerial which leaves it unset fails the check below; the
    // std::min then keeps the buffer from growing.
    size_t got = 99999;
    bool result = ReadSerial(port, buffer.data(), n, got);
    if (ok) *ok = result;
    EXPECT_LE(got, n);
    buffer.resize(std::min(got, n));
    return buffer;
}

class SerialLine : public ::testing::Test {
protected:
    // The line must be set up under its name before the path is looked up: an unmapped COM7 would
    // mean /dev/ttyS6.
    void SetUp() override {
        ASSERT_TRUE(test::OpenPtyLine(line, "COM7"));
        std::string error;
        port = OpenSerialPort(SerialDevicePath("COM7"), error);
        ASSERT_NE(port, nullptr) << error;
    }
    // GoogleTest calls this even after a fatal failure in SetUp. Cases that reopen the device
    // store the new handle in port, so it is the current one that is closed here.
    void TearDown() override { CloseSerialPort(port); }

    PtyLine line;
    SerialPort* port = nullptr;
};

// A refused text must leave the mode wholly as it was: "baud=19200 data=9" has a good speed, yet
// 2400 is expected afterwards. Names and values are taken in either case, and 1.5 stop bits are
// stored as 2.
TEST(SerialModeText, ParsesTheDriversTextsAndRefusesBadOnes) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t baud;
        SerialParity parity;
        int data;
        int stop;
    };
    const SerialParity N = SerialParity::None, E = SerialParity::Even, O = SerialParity::Odd;
    // Each case starts from 2400 baud, odd parity, 7 data bits, 1 stop bit.
    const Case cases[] = {
        {"baud=19200 parity=N data=8 stop=1", true, 19200, N, 8, 1},
        {"baud=38400 parity=n data=8 stop=2", true, 38400, N, 8, 2},
        {"baud=14400 parity=N data=8 stop=1", true, 14400, N, 8, 1},
        {"baud=115200 parity=n data=8 stop=1", true, 115200, N, 8, 1},
        {"BAUD=4800 PARITY=E DATA=7 STOP=1.5", true, 4800, E, 7, 2},
        {"  baud=9600   parity=m  ", true, 9600, SerialParity::Mark, 7, 1},
        {"parity=s", true, 2400, SerialParity::Space, 7, 1},  // the rest stays
        {"data=5 to=off xon=off odsr=off octs=off dtr=on rts=on idsr=off", true, 2400, O, 5, 1},
        {"baud=9600 parity=X data=8 stop=1", false, 2400, O, 7, 1},
        {"baud=96OO", false, 2400, O, 7, 1},
        {"baud=0", false, 2400, O, 7, 1},
        {"baud=-9600", false, 2400, O, 7, 1},
        {"baud=19200 data=9", false, 2400, O, 7, 1},
        {"baud=19200 data=4", false, 2400, O, 7, 1},
        {"stop=3", false, 2400, O, 7, 1},
        {"speed=9600", false, 2400, O, 7, 1},
        {"baud=", false, 2400, O, 7, 1},
        {"19200,n,8,1", false, 2400, O, 7, 1},
        {"", false, 2400, O, 7, 1},
        {"dtr=maybe", false, 2400, O, 7, 1},
    };
    for (const Case& c : cases) {
        // stopBits is not set here, so the expected 1 in the texts without a stop value rests on
        // the default of SerialMode.
        SerialMode mode;
        mode.baud = 2400;
        mode.parity = O;
        mode.dataBits = 7;
        std::string error;
        EXPECT_EQ(ParseSerialMode(c.text, mode, error), c.ok) << c.text;
        // The error text is filled exactly when the text is refused.
        EXPECT_EQ(c.ok, error.empty()) << c.text << ": " << error;
        EXPECT_EQ(mode.baud, c.baud) << c.text;
        EXPECT_EQ(mode.parity, c.parity) << c.text;
        EXPECT_EQ(mode.dataBits, c.data) << c.text;
        EXPECT_EQ(mode.stopBits, c.stop) << c.text;
    }
    SerialMode mode;
    std::string error;
    ASSERT_TRUE(ParseSerialMode("rts=hs", mode, error));
    EXPECT_TRUE(mode.ctsFlow);
    // Works on the same mode as the line before, so octs=off has to clear the flow control that
    // rts=hs had switched on.
    ASSERT_TRUE(ParseSerialMode("dtr=off rts=off octs=off", mode, error));
    EXPECT_FALSE(mode.dtr);
    EXPECT_FALSE(mode.rts);
    EXPECT_FALSE(mode.ctsFlow);
}

TEST_F(SerialLine, LineSettingsReachTheDeviceAndSurviveAReopen) {
    std::string error;
    // A pseudo-terminal always keeps 8 data bits without parity; speed and
    // stop bits are what it shows.
    ASSERT_TRUE(SetSerialMode(port, "baud=19200 parity=N data=8 stop=2", error)) << error;
    // On Linux the master end reports the settings of the slave end, so this sees what the port
    // really did to the device.
    termios t{};
    ASSERT_EQ(tcgetattr(line.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // Canonical input would hold bytes back until a line end, echo would send them back to the
    // device, and ISIG would turn some byte values into signals.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(t.c_oflag & OPOST);

    EXPECT_FALSE(SetSerialMode(port, "baud=19200 parity=Q", error));
    // A speed without a B-constant, then a text that changes one thing only.
    bool custom = SetSerialMode(port, "baud=14400 parity=N data=8 stop=1", error);
    // A kernel never answers a terminal ioctl with ENOSYS; qemu's user mode
    // does for termios2, which it does not translate.
    if (!custom && error.find(std::strerror(ENOSYS)) != std::string::npos)
        GTEST_SKIP() << "no termios2 here (" << error << "): speeds without a B-constant are not tried";
    ASSERT_TRUE(custom) << error;
    // Only the stop bits are named; the speed must stay at 14400, so a text is applied on top of
    // the present mode.
    ASSERT_TRUE(SetSerialMode(port, "stop=2", error)) << error;
    EXPECT_EQ(GetSerialMode(port).baud, 14400u);
    CloseSerialPort(port);
    port = OpenSerialPort(SerialDevicePath("COM7"), error);
    ASSERT_NE(port, nullptr) << error;
    // No mode was set through this new handle: what it reports has to come from the earlier one's
    // settings.
    SerialMode mode = GetSerialMode(port);
    EXPECT_EQ(mode.baud, 14400u);
    EXPECT_EQ(mode.parity, SerialParity::None);
    EXPECT_EQ(mode.dataBits, 8);
    EXPECT_EQ(mode.stopBits, 2);
}

TEST_F(SerialLine, RawBytesPassUnchangedBothWays) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The values are, in order, the interval, the read multiplier per byte, the read constant, and
    // the two for writing, of which the last is the constant. Here a read may take 2000 ms in
    // total.
    SetSerialTimeouts(port, {0, 0, 2000, 0, 0});
    ASSERT_TRUE(test::PtySend(line, all));
    EXPECT_EQ(Read(port, 256), all);
    size_t written = 0;
    ASSERT_TRUE(WriteSerial(port, all.data(), all.size(), written));
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(test::PtyReceive(line, 256, 2000), all);
}

// The chunks come at 200, 220 and 520 ms. The gap of 20 ms is below the interval of 60, the gap of
// 300 is not, so the first read ends near 280 ms with "abcd".
TEST_F(SerialLine, IntervalTimeoutEndsAReadAtAPauseBetweenBytes) {
    SetSerialTimeouts(port, {60, 0, 0, 0, 0});
    // The interval runs only once a byte has come: a late first byte is waited for.
    Sender sender(line, {{200, "ab"}, {20, "cd"}, {300, "ef"}});
    EXPECT_EQ(Read(port, 10), "abcd");
    EXPECT_EQ(Read(port, 10), "ef");
}

TEST_F(SerialLine, TotalTimeoutIsConstantPlusMultiplierTimesRequestedBytes) {
    // 100 + 20 x 10 = 300 ms: "def" at 200 ms is inside, "ghi" at 600 ms is not.
    SetSerialTimeouts(port, {0, 20, 100, 0, 0});
    Sender sender(line, {{0, "abc"}, {200, "def"}, {400, "ghi"}});
    EXPECT_EQ(Read(port, 10), "abcdef");
    // The requested count ends a read before its time-out; the rest stays waiting.
    SetSerialTimeouts(port, {50, 0, 1000, 0, 0});
    // "ghi" comes about 300 ms into this read. It returns as soon as it has two bytes; the next
    // read takes "i" and ends 50 ms later instead of using up its 1000 ms.
    EXPECT_EQ(Read(port, 2), "gh");
    EXPECT_EQ(Read(port, 10), "i");
}

TEST_F(SerialLine, NoTimeoutsWaitForEveryRequestedByte) {
    SetSerialTimeouts(port, {0, 0, 0, 0, 0});
    Sender sender(line, {{0, "ab"}, {150, "c"}, {150, "d"}});
    EXPECT_EQ(Read(port, 4), "abcd");
}

TEST_F(SerialLine, ReturnAtOnceTakesOnlyWhatIsWaiting) {
    SetSerialTimeouts(port, {kSerialMaxTimeout, 0, 0, 0, 0});
    EXPECT_EQ(Read(port, 10), "");
    ASSERT_TRUE(test::PtySend(line, "xyz"));
    // A read that does not wait would come back empty if the bytes were still on their way.
    ASSERT_TRUE(test::PtyWaitDelivered(line, 2000));
    Sender sender(line, {{100, "later"}});
    EXPECT_EQ(Read(port, 10), "xyz");
}

TEST_F(SerialLine, FirstArrivalSettingReturnsWithTheFirstBytesOrAfterTheConstant) {
    // The chunks come at 50, 200 and 800 ms. The third read runs from about 200 to 600 ms and gets
    // nothing; the fourth would wait until about 1000 ms and gets "s" at 800.
    SetSerialTimeouts(port, {kSerialMaxTimeout, kSerialMaxTimeout, 400, 0, 0});
    Sender sender(line, {{50, "q"}, {150, "r"}, {600, "s"}});
    EXPECT_EQ(Read(port, 10), "q");
    EXPECT_EQ(Read(port, 10), "r");
    EXPECT_EQ(Read(port, 10), "");  // nothing within 400 ms
    EXPECT_EQ(Read(port, 10), "s");
}

TEST_F(SerialLine, TimeoutsFollowTheSimulatedClock) {
    setenv("TREMORA_CLOCK_SPEED", "10", 1);
    // The new speed is set in the environment first, then the clock is started again to take it
    // up.
    ClockReinitialise();
    // 1000 station ms between bytes is 100 real ms: a 400 ms real pause ends the read.
    SetSerialTimeouts(port, {1000, 0, 0, 0, 0});
    {
        Sender sender(line, {{0, "ab"}, {15, "cd"}, {400, "ef"}});
        EXPECT_EQ(Read(port, 10), "abcd");
        EXPECT_EQ(Read(port, 10), "ef");
    }
    // 3000 station ms in total is 300 real ms: a byte 700 real ms later is too late.
    SetSerialTimeouts(port, {0, 0, 3000, 0, 0});
    Sender sender(line, {{700, "z"}});
    uint64_t before = ClockTickCount();
    EXPECT_EQ(Read(port, 10), "");
    // Measured in station milliseconds; there is no upper bound, as a busy machine may wake the
    // reader late.
    EXPECT_GE(ClockTickCount() - before, 3000u);
    // 20000 station ms are 2000 real ms, ample for the "z" due about 400 real ms from now; the
    // interval then ends the read 10 real ms after it.
    SetSerialTimeouts(port, {100, 0, 20000, 0, 0});
    EXPECT_EQ(Read(port, 10), "z");
}

TEST_F(SerialLine, WriteTimeoutEndsAWriteThatTheLineDoesNotTake) {
    SetSerialTimeouts(port, {0, 0, 0, 0, 200});
    std::vector<char> lots(4 << 20, 'w');  // far more than the line buffers while nobody reads
    size_t written = 0;
    // Running out of time is no failure: the call succeeds and the count tells how much the line
    // took.
    EXPECT_TRUE(WriteSerial(port, lots.data(), lots.size(), written));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, lots.size());
}

TEST_F(SerialLine, InterruptWakesAReadWithoutTimeouts) {
    SetSerialTimeouts(port, {0, 0, 0, 0, 0});
    bool ok = true;
    std::thread reader([&] { Read(port, 10, &ok); });
    // Gives the reader time to be waiting inside ReadSerial, so that a blocked read is woken and
    // not one yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    InterruptSerial(port);
    reader.join();
    EXPECT_FALSE(ok);
    // The same handle must read normally again once the interrupt is cleared; no reopening is
    // needed.
    ClearSerialInterrupt(port);
    SetSerialTimeouts(port, {0, 0, 1000, 0, 0});
    ASSERT_TRUE(test::PtySend(line, "k"));
    EXPECT_EQ(Read(port, 1, &ok), "k");
    EXPECT_TRUE(ok);
}

TEST_F(SerialLine, PurgeDiscardsWaitingInput) {
    ASSERT_TRUE(test::PtySend(line, "stale bytes"));
    // Without this wait the bytes could arrive after the purge and be read below.
    ASSERT_TRUE(test::PtyWaitDelivered(line, 2000));
    EXPECT_TRUE(PurgeSerial(port, kPurgeInput | kPurgeOutput));
    SetSerialTimeouts(port, {kSerialMaxTimeout, 0, 0, 0, 0});
    EXPECT_EQ(Read(port, 20), "");
    EXPECT_TRUE(SetSerialBufferSizes(port, 6144, 100));
}

TEST_F(SerialLine, ALineThatGoesAwayFailsTheRead) {
    SetSerialTimeouts(port, {0, 0, 0, 0, 0});
    test::PtySend(line, "12");
    ASSERT_TRUE(test::PtyWaitDelivered(line, 2000));
    ::close(line.master);
    // The descriptor number is no longer ours and may be given out again by the system.
    line.master = -1;
    bool ok = true;
    std::string got = Read(port, 10, &ok);
    EXPECT_FALSE(ok);
    // The two bytes sent before the hang-up may or may not still be handed over; only the failure
    // is certain.
    EXPECT_LE(got.size(), 2u);
}

TEST_F(SerialLine, ASecondExclusiveOpenIsRefused) {
    std::string error;
    EXPECT_EQ(OpenSerialPort(SerialDevicePath("COM7"), error), nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Closing must give up the exclusive hold, or the reopening would be refused as well.
    CloseSerialPort(port);
    port = OpenSerialPort(SerialDevicePath("COM7"), error);
    EXPECT_NE(port, nullptr) << error;
}

TEST(SerialPortNames, UnmappedComPortsMeanTheMotherboardPorts) {
    Settings().serialPorts.clear();
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("COM16"), "/dev/ttyS15");
    Settings().serialPorts["COM1"] = "/dev/ttyUSB0";
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COM2"), "/dev/ttyS1");

    std::string error;
    EXPECT_EQ(OpenSerialPort(SerialDevicePath("COM250"), error), nullptr);
    EXPECT_NE(error.find("/dev/ttyS249"), std::string::npos) << error;

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/tremora-serial-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/not-a-port";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A regular file opens without trouble, so the refusal must come from a check of what was
    // opened.
    Settings().serialPorts["COM3"] = file;
    EXPECT_EQ(OpenSerialPort(SerialDevicePath("COM3"), error), nullptr);
    EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;
    ::unlink(file.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace tremora

// The ports offered beside COM1 ...: UARTs the kernel found, adapters, and the
// stable names; a ttyS node without a UART behind it and other ttys are not.
TEST(SerialDevices, ListsWhatTheComputerHasInItsOrder) {
    tremora::test::TempDir dir;
    const std::string dev = dir.Sub("dev"), sys = dir.Sub("sys");
    for (const char* d : {"", "/serial", "/serial/by-id"}) ASSERT_EQ(::mkdir((dev + d).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(sys.c_str(), 0755), 0);
    // The nodes are made out of order, and tty0, ttyS and ttyUSBx are near misses that have to be
    // left out.
    for (const char* node : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty0", "ttyS",
                             "ttyUSBx", "serial/by-id/usb-FTDI_FT232R-if00-port0"})
        tremora::test::WriteTextFile(dev + "/" + node, "");
    // ttyS0 and ttyS10 have a UART (type 4), ttyS1 none (type 0), ttyS2 no entry.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{{"ttyS0", "4\n"}, {"ttyS1", "0\n"}, {"ttyS10", "4\n"}}) {
        ASSERT_EQ(::mkdir((sys + "/" + name).c_str(), 0755), 0);
        tremora::test::WriteTextFile(sys + "/" + name + "/type", type);
    }
    // The order goes by kind first (ttyS, ttyUSB, ttyACM, by-id names) and by number within a
    // kind, though ttyUSB1 was made before ttyUSB0.
    const std::vector<std::string> expected = {dev + "/ttyS0", dev + "/ttyS10", dev + "/ttyUSB0", dev + "/ttyUSB1",
                                               dev + "/ttyACM0", dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0"};
    EXPECT_EQ(tremora::ListSerialDevices(dev, sys), expected);
    // A device directory that does not exist gives an empty list, not an error.
    EXPECT_TRUE(tremora::ListSerialDevices(dir.Sub("none"), sys).empty());
}
