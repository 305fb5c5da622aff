#pragma once
// A pseudo-terminal standing in for a serial line: the test holds the master
// (the digitizer's end), the station opens the slave through a [SerialPorts]
// mapping of a port name.
#include <cstddef>
#include <string>

namespace tremora::test {

struct PtyLine {
    int master = -1;
    int slave = -1;  // kept open in raw mode, so the line lives across the station's opens
    std::string slavePath;
    std::string portName;

    PtyLine() = default;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    ~PtyLine();
};

// Opens the pair and maps portName (for example "COM3") to its slave.
bool OpenPtyLine(PtyLine& line, const std::string& portName);
void ClosePtyLine(PtyLine& line);

// Bytes from the device's end to the station.
bool PtySend(const PtyLine& line, const void* data, size_t size);
bool PtySend(const PtyLine& line, const std::string& bytes);
// Bytes the station wrote, waiting up to realMs real milliseconds for the first
// and then taking what follows within a short pause.
std::string PtyReceive(const PtyLine& line, size_t maxBytes, int realMs);
// Waits until bytes sent from the device's end are ready at the station's end.
bool PtyWaitDelivered(const PtyLine& line, int realMs);

}  // namespace tremora::test
