#pragma once
// Headless channel administration: `tremora config list-channels`,
// `add-channel [field=value ...]`, `modify-channel N [field=value ...]` and
// `remove-channel N`. They run the dialogs' operations and forms; a refusal
// is printed on standard error and answered with exit status 1, leaving the
// disk unchanged.
#include <string>
#include <vector>

namespace tremora {

int ConfigListChannels(const std::vector<std::string>& args);
int ConfigAddChannel(const std::vector<std::string>& args);
int ConfigModifyChannel(const std::vector<std::string>& args);
int ConfigRemoveChannel(const std::vector<std::string>& args);
// "the recorded ring buffer of ChannelNN (dir: N files, X MB)", or "" when the
// channel's ring-buffer directory holds no files.
std::string RecordedRingOf(const std::string& dirName);

}  // namespace tremora
