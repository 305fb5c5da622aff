#pragma once
// The port and interrupt driver under the parallel-port manager. A port is the
// mapped /dev/parportN through ppdev, or a simulated port when its mapping in
// [ParallelPorts] is "simulated" (tests, demonstrations). Only the manager
// thread calls the Lpt* driver operations; the Simulated* functions are for
// tests and may be called from any thread.
#include <cstdint>
#include <string>

namespace tremora {

// Called once per interrupt on a thread of the driver's own, concurrently
// with every other thread of the program.
using LptInterruptHandler = void (*)(uint32_t argument);

constexpr int kLptPorts = 2;
constexpr int kLptPins = 17;
constexpr uint8_t kLptPpsPin = 10;  // the acknowledge input, the one that interrupts

// LPT1 interrupts on IRQ 7, LPT2 on IRQ 5.
constexpr uint32_t LptIrq(int port) { return port == 2 ? 5u : 7u; }

struct LptPortDevice;

// The open driver: one device per port; a port that is not open is null.
struct LptDriver {
    LptPortDevice* ports[kLptPorts] = {};
};

// Opens (and claims) the device of port 1 or 2; true when it is open.
bool LptDriverOpen(LptDriver& driver, int port);
bool LptDriverPortOpen(const LptDriver& driver, int port);
// Closes every open port, unhooking what is still hooked.
void LptDriverClose(LptDriver& driver);
// Drives an output pin (1 to 9, 14, 16, 17); input pins are left alone.
void LptDriverSetPin(LptDriver& driver, int port, int pin, int level);
bool LptDriverIrqMasked(const LptDriver& driver, int port);
void LptDriverUnmaskIrq(LptDriver& driver, int port, LptInterruptHandler handler, uint32_t argument);
void LptDriverMaskIrq(LptDriver& driver, int port);

// The simulated ports (a port exists until a test removes it).
void SimulatedLptSetPresent(int port, bool present);
bool SimulatedLptIsOpen(int port);
// How often the port was opened in this process.
int SimulatedLptOpenCount(int port);
// Level of a pin as seen on the connector (0 low, 1 high).
int SimulatedLptPin(int port, int pin);
bool SimulatedLptInterruptEnabled(int port);
// A HIGH to LOW edge on pin 10: raises the interrupt when the port is open
// and its interrupt is enabled. Returns whether it raised one.
bool SimulatedLptPulse(int port);

}  // namespace tremora
