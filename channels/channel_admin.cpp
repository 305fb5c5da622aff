/*
 * Adds, removes, modifies and rebinds recording channels by editing their config files and
 * directories, then reloading the shared list behind Channels(). A new channel is built under a
 * temporary name and renamed to its number once its config and, if enabled, its ring buffer are
 * ready. Adding or removing can shift the numbers of other channels, so the old and new numbers
 * are worked out from the list before it is reloaded and handed to a registered hook afterwards.
 * Callers pass positions in the current list, which hold only until the next reload.
 */
#include "channels/channel_admin.h"

#include <mutex>

#include "channels/channel_config.h"
#include "channels/channel_editor.h"
#include "channels/channel_thread.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"

namespace tremora {
namespace {

const char* const kCaption = "Tremora message";
const char* const kNewChannel = "NewChannel";

void Stop(const std::string& text) { ShowMessageBox(text, kCaption, Buttons::Ok, Icon::Stop); }
void Inform(const std::string& text) { ShowMessageBox(text, kCaption, Buttons::Ok, Icon::Information); }

// Clears both halves of an unfinished addition, so it also serves when the ring buffer directory
// was begun but the channel never got its number.
void DiscardNewChannel() {
    RemoveDirectoryWithFiles(ChannelDirPath(kNewChannel));
    RemoveDirectoryWithFiles(RingBufferDirPath(kNewChannel));
}

// A directory for the new channel, emptied of whatever an earlier attempt left.
bool FreshDirectory(const std::string& dir) { return CreateDirectoryTree(dir) && DeleteAllFiles(dir); }

std::vector<DeviceChoice> ConfiguredDevices() {
    std::vector<DeviceChoice> devices;
    const DeviceTable& table = Devices();
    for (uint8_t i = 0; i < table.count; ++i) devices.push_back({table.entries[i].name, table.entries[i].channels});
    return devices;
}

// Guards g_renumberHook, which one thread may replace while another is about to call it.
std::mutex g_hookMutex;
std::function<void(const ChannelRenumbering&)> g_renumberHook;

void Renumbered(const ChannelRenumbering& renumbering) {
    std::function<void(const ChannelRenumbering&)> hook;
    {
        // The hook is copied under the lock and called after its release, so a hook that sets
        // another hook doesn't deadlock on this mutex.
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_renumberHook;
    }
    // An empty renumbering means that no number changed, and the hook isn't called.
    if (hook && !renumbering.empty()) hook(renumbering);
}

bool ChannelExists(unsigned number) { return FindChannelIndex(number) >= 0; }

// Posts the quit and then waits for the thread to go, so that the caller can go on to end a thread
// this one depends on.
void EndThread(ThreadId thread) {
    PostThreadMessage(thread, TM_QUIT, 0, 0);
    WaitThreadGone(thread, 100);
}

}  // namespace

// Replaces the earlier hook; an empty function turns the notification off.
void SetChannelRenumberHook(std::function<void(const ChannelRenumbering&)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_renumberHook = std::move(hook);
}

// As ShiftChannelUp moves them: the run of channels from number upwards.
ChannelRenumbering RenumberingOfAddition(unsigned number) {
    ChannelRenumbering r;
    // The run ends at the first free number, which absorbs the shift. With channels 1, 2, 3 and 5,
    // adding at 2 gives 2 to 3 and 3 to 4, while 5 stays. The bound on k keeps the highest new
    // number at kMaxChannels.
    for (unsigned k = number; k < unsigned(kMaxChannels) && ChannelExists(k); ++k) r.push_back({k, k + 1});
    return r;
}

// As ShiftChannelDown(last) moves them once number is gone: the run of
// channels that ends with the last one.
ChannelRenumbering RenumberingOfRemoval(unsigned number) {
    ChannelRenumbering r;
    const ChannelList& list = Channels();
    if (!ChannelExists(number)) return r;
    // New number 0 marks the channel as removed.
    r.push_back({number, 0});
    const unsigned last = ChannelNumberFromName(list.entries.back().dirName);
    if (last == number) return r;
    // Walks down from the last channel to a gap or to the removed number, which is still in the
    // list here and has to be excluded by name. With 1, 2, 3, 5 and 6, removing 2 stops at the gap
    // 4, so 5 becomes 4 and 6 becomes 5, while 3 stays.
    unsigned first = last;
    while (first - 1 != number && ChannelExists(first - 1)) --first;
    for (unsigned k = first; k <= last; ++k) r.push_back({k, k - 1});
    return r;
}

std::vector<std::string> ChannelsOfDevice(const std::string& deviceName) {
    LoadChannels();
    std::vector<std::string> names;
    for (const ChannelListEntry& e : Channels().entries)
        if (SameDeviceName(e.deviceName, deviceName)) names.push_back(e.dirName);
    return names;
}

// Carries on after a channel that can't be read or written, and returns false if there was one.
// The channels before and after it are still bound to the new name.
bool RebindChannels(const std::string& oldName, const std::string& newName) {
    bool ok = true;
    for (const std::string& name : ChannelsOfDevice(oldName)) {
        ChannelConfig config;
        if (!ReadChannelConfig(ChannelDirPath(name), config)) {
            ok = false;
            continue;
        }
        config.deviceName = newName;
        // The write stands before "&& ok" so that an earlier failure doesn't skip it.
        ok = WriteChannelConfig(ChannelDirPath(name), config) && ok;
    }
    LoadChannels();
    return ok;
}

ChannelAdminButtons AdminButtons(bool systemRunning, size_t channelCount) {
    ChannelAdminButtons b;
    b.add = !systemRunning;
    b.remove = !systemRunning && channelCount > 0;
    b.rebuild = !systemRunning && channelCount > 0;
    // Modifying stays possible while the system runs; ModifyChannel then says that a restart is
    // needed.
    b.modify = channelCount > 0;
    return b;
}

std::vector<std::string> ConfiguredChannelNames() {
    std::vector<std::string> names;
    for (const ChannelListEntry& e : Channels().entries) names.push_back(e.dirName);
    return names;
}

// Runs the channel just long enough for its ring buffer thread to answer TM_CONFIGURE, and leaves
// that answer in reply. Status 0 tells AddChannel to give up.
void ConfigureChannelRingBuffer(unsigned number, const std::string& channelDir, const std::string& ringBufferDir,
                                const std::string& deviceName, MessageRecord& reply) {
    reply = MessageRecord{};
    ThreadId device = FindThread(deviceName);
    ThreadId startedDevice = 0;
    uint8_t index;
    // startedDevice stays 0 if the device thread was already running, so the end of this function
    // stops only a thread started here.
    if (!device && FindDevice(deviceName, index)) device = startedDevice = CreateDeviceThread(index, true);

    ChannelStart start;
    start.number = static_cast<uint8_t>(number);
    start.channelDir = channelDir;
    start.ringBufferDir = ringBufferDir;
    start.deviceThread = device;
    ThreadId channel = StartChannelThread(start);

    MessageRecord record;
    SyncRequest(channel, TM_GET_RINGBUFFER_THREAD, record);
    ThreadId ringBuffer = record.value;
    if (ringBuffer) SyncRequest(ringBuffer, TM_CONFIGURE, reply);
    else reply.status = 0;

    // The channel goes first, because it was started with the device thread's id.
    if (channel) EndThread(channel);
    if (startedDevice) EndThread(startedDevice);
}

ChannelOperation AddChannel(std::string* addedName) {
    if (Channels().Count() >= kMaxChannels) {
        Stop("Cant add any more channels.\nThe program limit has been reached.");
        return ChannelOperation::Refused;
    }
    if (Devices().count == 0) {
        Stop("There are no configured devices.\nYou must configure at least one device before adding channels.");
        return ChannelOperation::Refused;
    }

    ChannelConfig config;
    Form form = AddChannelForm(config, FirstFreeChannelNumber(), ConfiguredDevices());
    if (RunEditor(form) != EditorResult::Ok) return ChannelOperation::Cancelled;
    unsigned number = 0;
    ReadChannelForm(form, config, &number);

    const std::string newDir = ChannelDirPath(kNewChannel);
    if (!FreshDirectory(newDir) || !WriteChannelConfig(newDir, config)) {
        RemoveDirectoryWithFiles(newDir);
        Stop("Channel configuration failed!\nUnable to create the channel config file.");
        return ChannelOperation::Failed;
    }

    if (config.ringBufferEnabled) {
        const std::string newRing = RingBufferDirPath(kNewChannel);
        MessageRecord reply;
        if (FreshDirectory(newRing)) ConfigureChannelRingBuffer(number, newDir, newRing, config.deviceName, reply);
        // Only a ring that couldn't be created gets a message here; another answer with status 0
        // ends the addition without one.
        if (reply.status == 0) {
            DiscardNewChannel();
            if (reply.code == kReplyRingNotCreated) Stop("Unable to create ringbuffer.\nCheck your amount of free disk space.");
            return ChannelOperation::Failed;
        }
    }

    const std::string name = ChannelDirName(number);
    const ProgramSettings& s = Settings();
    // Must come before LoadChannels, since it reads the old numbers from the list. A free number
    // moves nobody and gives an empty renumbering.
    ChannelRenumbering renumbering = DirectoryExists(ChannelDirPath(name)) ? RenumberingOfAddition(number)
                                                                           : ChannelRenumbering{};
    bool moved = !DirectoryExists(ChannelDirPath(name)) || ShiftChannelUp(number);
    // The shift has to free the number first, as the new directory takes that very name.
    moved = moved && RenameInDir(s.channelsDir, kNewChannel, name);
    if (moved && config.ringBufferEnabled) moved = RenameInDir(s.rngBufDir, kNewChannel, name);
    if (!moved) {
        DiscardNewChannel();
        Stop("Channel configuration failed!\nUnable to create the channel config file.");
        LoadChannels();
        return ChannelOperation::Failed;
    }

    LoadChannels();
    // Comes after the reload, so that the hook finds the new numbers in Channels().
    Renumbered(renumbering);
    if (addedName) *addedName = name;
    Inform("Channel was successfully configured!\nThis channel will be referred to by the system as '" + name +
           "'.\nPlease update your triggersets now if necessary.");
    return ChannelOperation::Done;
}

ChannelOperation RemoveChannel(size_t index, bool askFirst) {
    const ChannelList& list = Channels();
    if (index >= list.entries.size()) {
        SystemBeep();
        return ChannelOperation::Refused;
    }
    // A copy, because the name is still needed after the files are gone.
    const std::string name = list.entries[index].dirName;
    if (askFirst && ShowMessageBox("Are you sure you want to remove " + name + " ?", "Tremora", Buttons::YesNo,
                                   Icon::Question, kAnswerNo) != kAnswerYes)
        return ChannelOperation::Cancelled;
    // The last number, the position and the renumbering are taken while the removed channel is
    // still listed.
    const unsigned last = ChannelNumberFromName(list.entries.back().dirName);
    const bool wasLast = index + 1 == list.entries.size();
    ChannelRenumbering renumbering = RenumberingOfRemoval(ChannelNumberFromName(name));
    RemoveChannelFiles(name);
    // Removing the last channel leaves no gap to close.
    if (!wasLast) ShiftChannelDown(last);
    LoadChannels();
    Renumbered(renumbering);
    Inform("The channel has been removed.\nUpdate your triggersets if necessary.");
    return ChannelOperation::Done;
}

ChannelOperation ModifyChannel(size_t index) {
    const ChannelList& list = Channels();
    if (index >= list.entries.size()) return ChannelOperation::Refused;
    const std::string dir = ChannelDirPath(list.entries[index].dirName);
    ChannelConfig config;
    if (!ReadChannelConfig(dir, config)) {
        Stop("An error occured while reading the channel config file.\n"
             "The file may be missing or corrupt. Operation is aborted.");
        return ChannelOperation::Failed;
    }
    Form form = ModifyChannelForm(config);
    if (RunEditor(form) != EditorResult::Ok) return ChannelOperation::Cancelled;
    // No number is asked for here, unlike in AddChannel: the config goes back to the directory it
    // was read from, so a change never renumbers.
    ReadChannelForm(form, config);
    if (!WriteChannelConfig(dir, config)) {
        Stop("An error occurrred while writing to the channel config file.\n"
             "You are strongly adviced to delete the channel and recreate it.");
        return ChannelOperation::Failed;
    }
    LoadChannels();
    if (IsSystemRunning()) Inform("You must restart the system for changes to take effect.");
    return ChannelOperation::Done;
}

}  // namespace tremora
