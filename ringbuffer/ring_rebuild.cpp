/*
 * Looks up a channel by its position in the channel list, checks that it has a ring configuration,
 * and hands its number, directories and device name to ConfigureChannelRingBuffer. All checks come
 * before that call, so a refusal, a declined question or an unreadable channel config returns
 * without starting the rebuild. The reply record then decides the result.
 */
#include "ringbuffer/ring_rebuild.h"

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "ringbuffer/ring_files.h"

namespace tremora {

static void StopMessage(const std::string& text) {
    ShowMessageBox(text, "Tremora message", Buttons::Ok, Icon::Stop);
}

ChannelOperation RebuildRingBuffer(size_t index, bool askFirst) {
    ChannelList& list = Channels();
    if (index >= list.entries.size()) return ChannelOperation::Refused;
    const std::string name = list.entries[index].dirName;
    const std::string channelDir = ChannelDirPath(name);
    if (!FileExists(channelDir, kRingBufferConfigName)) {
        StopMessage("This channel has no ringbuffer!  ");
        return ChannelOperation::Refused;
    }
    // With askFirst false the question is never shown. Any answer other than yes cancels.
    if (askFirst && ShowMessageBox("Are you sure you want to rebuild the ringbuffer for " + name + "?  ", "Tremora",
                                   Buttons::YesNo, Icon::Question, kAnswerNo) != kAnswerYes)
        return ChannelOperation::Cancelled;
    ChannelConfig config;
    if (!ReadChannelConfig(channelDir, config)) {
        StopMessage("An error occured while reading the channel config file.\n"
                    "The file may be missing or corrupt. Operation is aborted.");
        return ChannelOperation::Failed;
    }
    MessageRecord reply;
    ConfigureChannelRingBuffer(ChannelNumberFromName(name), channelDir, RingBufferDirPath(name), config.deviceName,
                               reply);
    // A nonzero status means success here; the reply code matters only when status is 0.
    if (reply.status != 0) return ChannelOperation::Done;
    // Unlike a channel being added, an existing channel keeps its directories.
    if (reply.code == kReplyRingNotCreated) StopMessage("Unable to create ringbuffer.\nCheck your amount of free disk space.");
    // A failure with any code other than kReplyRingNotCreated returns Failed without a message
    // from this function.
    return reply.code == kReplyCancelled ? ChannelOperation::Cancelled : ChannelOperation::Failed;
}

}  // namespace tremora
