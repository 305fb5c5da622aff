// The parallel port through ppdev, and a simulated port with the same register
// model. Pins 2 to 9 are the data register; pins 1, 14 and 17 are inverted
// control bits, pin 16 a plain one; bit 4 of the control register enables the
// interrupt of pin 10. ppdev switches that bit on itself when the port is
// claimed and keeps it out of reach of PPWCONTROL, so on real hardware what
// hooks the interrupt is the thread that waits on the device.
#include "timesync/lpt_driver.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/settings.h"

namespace tremora {

namespace {

// Held in the control copy of an open port: LptDriverUnmaskIrq sets it, LptDriverMaskIrq clears
// it, and SimulatedLptPulse delivers nothing without it.
constexpr uint8_t kControlInterrupt = 0x10;

// Outlives the LptPortDevice opened on it: the registers keep their last values after a close, and
// the next open starts from them.
struct SimulatedPort {
    bool present = true;
    bool open = false;
    int openCount = 0;
    uint8_t data = 0;
    uint8_t control = 0;
    // Made at the first open and kept for later ones, so closing the port leaves it open.
    int interruptFd = -1;  // counts raised interrupts, like the ppdev device
};

struct Simulation {
    std::mutex mutex;
    SimulatedPort ports[kLptPorts];
};

Simulation& Sim() {
    static Simulation* simulation = new Simulation;  // interrupt threads may outlive statics
    return *simulation;
}

// Has to pass before ports[port - 1] is used: ports count from 1, the arrays from 0.
bool ValidPort(int port) { return port == 1 || port == 2; }

}  // namespace

// data and control are copies of the registers; pins are changed in the copies and then written
// out whole. While hooked, the interrupt thread holds a pointer to this object, so it must neither
// move nor be deleted before LptDriverMaskIrq has joined the thread.
struct LptPortDevice {
    int port = 1;
    bool simulated = false;
    int fd = -1;  // ppdev device, or the simulated port's interrupt counter
    uint8_t data = 0;
    uint8_t control = 0;
    bool hooked = false;
    int stopFd = -1;
    LptInterruptHandler handler = nullptr;
    uint32_t argument = 0;
    std::thread interrupts;
};

namespace {

void WriteRegisters(LptPortDevice& d) {
    if (d.simulated) {
        std::lock_guard<std::mutex> lock(Sim().mutex);
        SimulatedPort& s = Sim().ports[d.port - 1];
        s.data = d.data;
        s.control = d.control;
        return;
    }
    unsigned char data = d.data, control = d.control;
    ::ioctl(d.fd, PPWDATA, &data);
    ::ioctl(d.fd, PPWCONTROL, &control);
}

// Takes the interrupts counted so far; returns how many there were.
int TakeInterrupts(LptPortDevice& d) {
    if (d.simulated) {
        uint64_t count = 0;
        // Reading an eventfd returns its count and resets it to zero. With nothing counted the
        // non-blocking read fails, which gives 0.
        return ::read(d.fd, &count, sizeof count) == sizeof count ? static_cast<int>(count) : 0;
    }
    int count = 0;
    return ::ioctl(d.fd, PPCLRIRQ, &count) == 0 ? count : 0;
}

// Runs on the port's own thread, and so does the handler. Interrupts that pile up before the
// thread wakes are taken together: a count of 3 makes one handler call.
void InterruptLoop(LptPortDevice* d) {
    pollfd fds[2] = {{d->fd, POLLIN, 0}, {d->stopFd, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at first, so a stop wins over an interrupt that arrived with it.
        if (fds[1].revents) return;
        // A device in error would make poll return at once each time, so the thread ends instead
        // of spinning.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if ((fds[0].revents & POLLIN) && TakeInterrupts(*d) > 0) d->handler(d->argument);
    }
}

LptPortDevice* OpenPpdev(int port, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Another station claiming the same port would make PPCLAIM wait forever.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* d = new LptPortDevice;
    d->port = port;
    d->fd = fd;
    unsigned char value = 0;
    // Starting from the port's present values keeps the first pin change from disturbing the other
    // pins. A failed read leaves the copy at 0.
    if (::ioctl(fd, PPRDATA, &value) == 0) d->data = value;
    if (::ioctl(fd, PPRCONTROL, &value) == 0) d->control = value;
    return d;
}

LptPortDevice* OpenSimulated(int port) {
    std::lock_guard<std::mutex> lock(Sim().mutex);
    SimulatedPort& s = Sim().ports[port - 1];
    // An open port refuses a second open, as the lock does on real hardware.
    if (!s.present || s.open) return nullptr;
    // Non-blocking, because TakeInterrupts also reads it when nothing may have been counted.
    if (s.interruptFd < 0) s.interruptFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.interruptFd < 0) return nullptr;
    s.open = true;
    ++s.openCount;
    auto* d = new LptPortDevice;
    d->port = port;
    d->simulated = true;
    d->fd = s.interruptFd;
    d->data = s.data;
    d->control = s.control;
    return d;
}

// The port must be masked first, since the interrupt thread uses d and its descriptor.
void ClosePort(LptPortDevice* d) {
    if (d->simulated) {
        std::lock_guard<std::mutex> lock(Sim().mutex);
        Sim().ports[d->port - 1].open = false;
    } else {
        ::ioctl(d->fd, PPRELEASE);
        ::close(d->fd);
    }
    delete d;
}

}  // namespace

bool LptDriverOpen(LptDriver& driver, int port) {
    if (!ValidPort(port)) return false;
    // Opening an open port succeeds and keeps the existing device with its pins and hook.
    if (driver.ports[port - 1]) return true;
    std::string path = ParallelDevicePath(port == 2 ? "LPT2" : "LPT1");
    driver.ports[port - 1] = path == "simulated" ? OpenSimulated(port) : OpenPpdev(port, path);
    return driver.ports[port - 1] != nullptr;
}

bool LptDriverPortOpen(const LptDriver& driver, int port) {
    return ValidPort(port) && driver.ports[port - 1] != nullptr;
}

void LptDriverClose(LptDriver& driver) {
    for (int port = 1; port <= kLptPorts; ++port) {
        // A reference to the slot, so that clearing d below marks the port closed in the driver.
        LptPortDevice*& d = driver.ports[port - 1];
        if (!d) continue;
        // Joins the interrupt thread before the device it works on is deleted.
        LptDriverMaskIrq(driver, port);
        ClosePort(d);
        d = nullptr;
    }
}

// level is the voltage wanted at the pin, any nonzero value meaning high; the inversion is handled
// here. Closed ports and pins that cannot be driven are ignored.
void LptDriverSetPin(LptDriver& driver, int port, int pin, int level) {
    if (!LptDriverPortOpen(driver, port)) return;
    LptPortDevice& d = *driver.ports[port - 1];
    bool high = level != 0;
    auto setBit = [](uint8_t& reg, uint8_t bit, bool on) { reg = on ? (reg | bit) : (reg & ~bit); };
    // Pin 5 is bit 3, so driving it high sets 0x08.
    if (pin >= 2 && pin <= 9) setBit(d.data, uint8_t(1u << (pin - 2)), high);
    else if (pin == 1) setBit(d.control, PARPORT_CONTROL_STROBE, !high);
    else if (pin == 14) setBit(d.control, PARPORT_CONTROL_AUTOFD, !high);
    else if (pin == 16) setBit(d.control, PARPORT_CONTROL_INIT, high);
    else if (pin == 17) setBit(d.control, PARPORT_CONTROL_SELECT, !high);
    else return;  // status pins are inputs
    WriteRegisters(d);
}

bool LptDriverIrqMasked(const LptDriver& driver, int port) {
    // A port that is not open counts as masked.
    return !LptDriverPortOpen(driver, port) || !driver.ports[port - 1]->hooked;
}

void LptDriverUnmaskIrq(LptDriver& driver, int port, LptInterruptHandler handler, uint32_t argument) {
    if (!LptDriverPortOpen(driver, port) || !handler) return;
    LptPortDevice& d = *driver.ports[port - 1];
    // The first handler stays until LptDriverMaskIrq; a second hook is ignored.
    if (d.hooked) return;
    d.stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (d.stopFd < 0) return;
    TakeInterrupts(d);  // pulses from before the hook are not this handler's
    d.handler = handler;
    d.argument = argument;
    d.control |= kControlInterrupt;
    WriteRegisters(d);
    // Started last, as the thread reads stopFd, handler and argument without a lock.
    d.interrupts = std::thread(InterruptLoop, &d);
    d.hooked = true;
}

// Returns once the thread has ended, so no handler call follows it. It must not be called from the
// handler, because the thread cannot join itself.
void LptDriverMaskIrq(LptDriver& driver, int port) {
    if (!LptDriverPortOpen(driver, port)) return;
    LptPortDevice& d = *driver.ports[port - 1];
    if (!d.hooked) return;
    d.control &= ~kControlInterrupt;
    WriteRegisters(d);
    uint64_t one = 1;
    // Makes stopFd readable, which wakes the poll that otherwise waits without limit.
    ssize_t written = ::write(d.stopFd, &one, sizeof one);
    (void)written;
    // Comes before closing stopFd, which the thread is still polling.
    d.interrupts.join();
    ::close(d.stopFd);
    d.stopFd = -1;
    d.hooked = false;
}

void SimulatedLptSetPresent(int port, bool present) {
    if (!ValidPort(port)) return;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    // Affects later opens only; a port already open stays open.
    Sim().ports[port - 1].present = present;
}

bool SimulatedLptIsOpen(int port) {
    if (!ValidPort(port)) return false;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    return Sim().ports[port - 1].open;
}

int SimulatedLptOpenCount(int port) {
    if (!ValidPort(port)) return 0;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    return Sim().ports[port - 1].openCount;
}

// Gives the level at the pin with the inversion undone: with a control register of 0, pins 1, 14
// and 17 read 1 and pin 16 reads 0.
int SimulatedLptPin(int port, int pin) {
    if (!ValidPort(port)) return 0;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    const SimulatedPort& s = Sim().ports[port - 1];
    if (pin >= 2 && pin <= 9) return (s.data >> (pin - 2)) & 1;
    if (pin == 1) return (s.control & PARPORT_CONTROL_STROBE) ? 0 : 1;
    if (pin == 14) return (s.control & PARPORT_CONTROL_AUTOFD) ? 0 : 1;
    if (pin == 16) return (s.control & PARPORT_CONTROL_INIT) ? 1 : 0;
    if (pin == 17) return (s.control & PARPORT_CONTROL_SELECT) ? 0 : 1;
    return 1;  // inputs idle high
}

bool SimulatedLptInterruptEnabled(int port) {
    if (!ValidPort(port)) return false;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    const SimulatedPort& s = Sim().ports[port - 1];
    return s.open && (s.control & kControlInterrupt);
}

bool SimulatedLptPulse(int port) {
    if (!ValidPort(port)) return false;
    std::lock_guard<std::mutex> lock(Sim().mutex);
    const SimulatedPort& s = Sim().ports[port - 1];
    // A pulse while the port is closed or masked is lost, not saved for the next hook.
    if (!s.open || !(s.control & kControlInterrupt)) return false;
    uint64_t one = 1;
    // Adds one to the counter, which wakes InterruptLoop through its poll.
    return ::write(s.interruptFd, &one, sizeof one) == sizeof one;
}

}  // namespace tremora
