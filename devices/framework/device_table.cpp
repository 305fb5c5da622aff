/*
 * Keeps the table of configured devices in step with the devices directory, and finds, starts and
 * removes devices through it. The directories decide: LoadDevices rebuilds the table from them,
 * and RemoveDevice deletes one and loads again. An index from FindDevice therefore holds only
 * until the next load. The table has no lock here, so it must not be reloaded while another thread
 * reads it.
 */
#include "devices/framework/device_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/device_types.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tremora {
namespace {

bool IsSymbolicLink(const std::string& path) {
    struct stat st{};
    // lstat looks at the link itself, where stat would follow it and report its target.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void RemoveStrayDirectory(const std::string& path) {
    // Only a real directory is emptied: a link may point anywhere.
    if (!IsSymbolicLink(path) && DeleteAllFiles(path) && ::rmdir(path.c_str()) == 0) {
        LogPost("Tremora: No 'device.cnf' file found in '" + path + "'. Device has been deleted.", kLogWarning);
        return;
    }
    LogPost("Tremora: No 'device.cnf' file found in '" + path + "'. Unable to delete it.", kLogWarning);
}

ThreadId StartDevice(const std::string& directory, uint16_t type, bool infoOnly) {
    const DeviceDriver* driver = FindDeviceType(type);
    // An unknown type or one without a driver gives 0 before a thread is made.
    if (!driver || !HasDriver(*driver)) return 0;
    DeviceStart start;
    start.directory = directory;
    start.infoOnly = infoOnly ? 1 : 0;
    return StartThreadAndWait(
        [start, driver](EventHandle ready) mutable {
            // The event exists only once StartThreadAndWait passes it in. RunDeviceThread sets it
            // after its setup, which ends the wait.
            start.ready = ready;
            RunDeviceThread(start, *driver);
        },
        "Device");
}

}  // namespace

DeviceTable& Devices() {
    static DeviceTable table;
    return table;
}

bool SameDeviceName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded, whatever the locale; other bytes must be equal.
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string DeviceDirectory(const std::string& name) { return JoinPath(Settings().devicesDir, name); }

void LoadDevices() {
    DeviceTable& table = Devices();
    for (DeviceEntry& e : table.entries) e = DeviceEntry{};
    table.count = 0;
    const std::string& dir = Settings().devicesDir;
    for (const FoundEntry& found : FindEntries(dir, "*")) {
        if (!found.isDirectory) continue;
        std::string path = JoinPath(dir, found.name);
        if (!FileExists(path, kDeviceCnfName)) {
            RemoveStrayDirectory(path);
            continue;
        }
        // A longer name would be cut and then lead to another directory.
        if (table.count >= kMaxDevices || found.name.size() > kDeviceNameChars) continue;
        // Zeroed, so that a failed read leaves defined bytes.
        uint8_t head[kDeviceCnfHeaderSize] = {};
        ReadWholeFile(JoinPath(path, kDeviceCnfName), head, sizeof head);
        DeviceEntry& e = table.entries[table.count++];
        e.type = DeviceCnfType(head);
        // Copies the NUL too. It fits because longer names were skipped above: 64 characters and
        // the NUL fill the 65 bytes.
        std::memcpy(e.name, found.name.c_str(), found.name.size() + 1);
        e.channels = DeviceCnfChannels(head);
    }
}

bool FindDevice(const std::string& name, uint8_t& index) {
    const DeviceTable& table = Devices();
    for (uint8_t i = 0; i < table.count; ++i) {
        if (SameDeviceName(table.entries[i].name, name)) {
            index = i;
            return true;
        }
    }
    index = kDeviceNotFound;
    return false;
}

ThreadId CreateDeviceThread(uint8_t index, bool infoOnly) {
    const DeviceTable& table = Devices();
    // This also catches kDeviceNotFound, as 255 is above any possible count.
    if (index >= table.count) return 0;
    const DeviceEntry& e = table.entries[index];
    return StartDevice(DeviceDirectory(e.name), e.type, infoOnly);
}

ThreadId CreateDeviceThreadIn(const std::string& directory, uint16_t type, bool infoOnly) {
    ThreadId id = StartDevice(directory, type, infoOnly);
    if (id) ClockSleep(100);
    return id;
}

void StartDeviceThreads() {
    const DeviceTable& table = Devices();
    for (uint8_t i = 0; i < table.count; ++i) {
        if (CreateDeviceThread(i, false) == 0)
            LogPost(std::string("Tremora: ") + table.entries[i].name + ", device failed to start", kLogError);
    }
}

void StartAcquisition() {
    ThreadId devices[256] = {};
    uint8_t count = ListDevices(devices);
    // Only posts the request, so a device that refuses to start is not noticed here.
    for (uint8_t i = 0; i < count; ++i) PostThreadMessage(devices[i], TM_START, 0, 0);
}

bool RemoveDevice(const std::string& name) {
    uint8_t index;
    if (!FindDevice(name, index)) return false;
    std::string dir = DeviceDirectory(Devices().entries[index].name);
    // A link is refused, since emptying it would delete the files at its target.
    bool deleted = !IsSymbolicLink(dir) && DeleteAllFiles(dir);
    bool removed = deleted && ::rmdir(dir.c_str()) == 0;
    // Needed after a failure too: a directory that lost its device.cnf but could not be removed is
    // no longer a device, and loading tries to delete it once more.
    LoadDevices();
    return deleted && removed;
}

}  // namespace tremora
