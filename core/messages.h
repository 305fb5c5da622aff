#pragma once
// Every message number of the station in one place. The numbers are fixed:
// they appear in the debug lines and in replies to other programs.
#include <cstdint>

#include "platform/runtime.h"

namespace tremora {

// Messages every component understands.
constexpr uint32_t TM_PING = 1084;
constexpr uint32_t TM_START = 1094;
constexpr uint32_t TM_STOP = 1095;
constexpr uint32_t TM_QUIT = 1096;
constexpr uint32_t TM_SUBSCRIBE = 1107;
constexpr uint32_t TM_UNSUBSCRIBE = 1108;
constexpr uint32_t TM_DEPENDENTS_STOPPED = 1125;

// Devices and the time source.
constexpr uint32_t TM_DATA = 1074;
constexpr uint32_t TM_COMM_LOST = 1076;
constexpr uint32_t TM_COMM_OK = 1077;
constexpr uint32_t TM_RATE_MISMATCH = 1080;
constexpr uint32_t TM_QUEUE_ALLOC_FAILED = 1081;
constexpr uint32_t TM_CONFIGURE = 1097;
constexpr uint32_t TM_GET_DEVICE_INFO = 1098;
constexpr uint32_t TM_GET_DEVICE_NAME = 1099;
constexpr uint32_t TM_GET_RESOURCES = 1106;
constexpr uint32_t TM_BAD_BLOCK = 1112;
constexpr uint32_t TM_SYNC_STATUS = 1145;
constexpr uint32_t TM_GET_SYNC_STATUS = 1146;
constexpr uint32_t TM_LOG_SETTINGS = 1150;
constexpr uint32_t TM_DATA_LOST = 1166;

// Channels.
constexpr uint32_t TM_GET_STATION = 1100;
constexpr uint32_t TM_GET_COMPONENT = 1101;
constexpr uint32_t TM_GET_NAME = 1102;
constexpr uint32_t TM_GET_DEVICE_CHANNEL = 1104;
constexpr uint32_t TM_GET_DEVICE_THREAD = 1105;
constexpr uint32_t TM_GET_BLOCK_MEMORY = 1127;
constexpr uint32_t TM_GET_MEMORY_INFO = 1128;
constexpr uint32_t TM_GET_RINGBUFFER_THREAD = 1129;
constexpr uint32_t TM_GET_SLOT_SIZE = 1130;
constexpr uint32_t TM_GET_LAST_SLOT = 1131;
constexpr uint32_t TM_GET_SLOTS = 1133;
constexpr uint32_t TM_GET_SLOT_COUNT = 1134;
constexpr uint32_t TM_GET_CHANNEL_INFO = 1135;
constexpr uint32_t TM_GET_CHANNEL_STATE = 1136;
constexpr uint32_t TM_GET_CHANNEL_NUMBER = 1137;
constexpr uint32_t TM_CHANNEL_TRIGGER_ON = 1138;
constexpr uint32_t TM_CHANNEL_TRIGGER_OFF = 1139;

// Ring buffers.
constexpr uint32_t TM_GET_FILE_NAME = 1103;
constexpr uint32_t TM_RB_DATA_WRITTEN = 1109;
constexpr uint32_t TM_RB_NEW_FILE = 1110;
constexpr uint32_t TM_RB_HALTED = 1111;
constexpr uint32_t TM_RB_FILE_DONE = 1163;
constexpr uint32_t TM_GET_RB_DIRECTORY = 1164;
constexpr uint32_t TM_BACKUP_FINISHED = 1165;
constexpr uint32_t TM_RB_LAST_WRITTEN = 1229;

// Thread registry.
constexpr uint32_t TM_REGISTRY_CLEAR = 1114;
constexpr uint32_t TM_REGISTRY_REGISTER = 1115;
constexpr uint32_t TM_REGISTRY_UNREGISTER = 1116;
constexpr uint32_t TM_REGISTRY_ADD_PARENT = 1117;
constexpr uint32_t TM_REGISTRY_LIST_DEPENDENTS = 1118;
constexpr uint32_t TM_REGISTRY_LIST_DEVICES = 1119;
constexpr uint32_t TM_REGISTRY_LIST_CHANNELS = 1120;
constexpr uint32_t TM_REGISTRY_LIST_RINGBUFFERS = 1121;
constexpr uint32_t TM_REGISTRY_LIST_TRIGGERS = 1122;
constexpr uint32_t TM_REGISTRY_FIND = 1123;
constexpr uint32_t TM_REGISTRY_COUNT = 1124;
// Sent to a network trigger, 1120 asks which channels it watches.
constexpr uint32_t TM_TRIGGER_GET_CHANNELS = 1120;

// Triggering.
constexpr uint32_t TM_TRIGGER_GET_NUMBER = 1140;
constexpr uint32_t TM_TRIGGER_ON = 1141;
constexpr uint32_t TM_TRIGGER_OFF = 1142;
constexpr uint32_t TM_TRIGGER_IN_EVENT = 1143;
constexpr uint32_t TM_TRIGGER_TICK = 1144;

// Time synchronisation and the parallel port.
constexpr uint32_t TM_PPS_MISSING = 1078;
constexpr uint32_t TM_GPS_FIX_LOST = 1147;
constexpr uint32_t TM_GPS_FIX_OK = 1148;
constexpr uint32_t TM_PPS_PULSE = 1162;
// What the time daemon says of the clock.
constexpr uint32_t TM_CHRONY_VIEW = 1167;
constexpr uint32_t TM_LPT_RESERVE_PIN = 1156;
constexpr uint32_t TM_LPT_RELEASE_PIN = 1157;
constexpr uint32_t TM_LPT_SET_PIN = 1158;
constexpr uint32_t TM_LPT_HOOK_IRQ = 1160;
constexpr uint32_t TM_LPT_UNHOOK_IRQ = 1161;

// Window messages.
constexpr uint32_t TM_FRAME_INIT = 1025;
constexpr uint32_t TM_STATUS_TEXT = 1149;
constexpr uint32_t TM_MONITOR_SETTINGS_CHANGED = 1155;
constexpr uint32_t TM_PROGRESS_STEP = 1224;
constexpr uint32_t TM_PROGRESS_CLOSE = 1225;
constexpr uint32_t TM_LOG_LINE = 1226;
constexpr uint32_t TM_PROGRESS_TEXT = 1227;
constexpr uint32_t TM_PROGRESS_RESET = 1228;

// Asked of devices, ring buffers and network triggers (core/health.h).
constexpr uint32_t TM_GET_HEALTH = 1230;

// Replies to other programs.
constexpr uint32_t TM_REMOTE_DONE = 1151;
constexpr uint32_t TM_REMOTE_STOPPED = 1152;
constexpr uint32_t TM_REMOTE_RUNNING = 1153;

// Remote-control command codes (not messages: the second word of a command).
constexpr uint32_t kRemoteStop = 1544;
constexpr uint32_t kRemoteStart = 1545;
constexpr uint32_t kRemoteExit = 1546;
constexpr uint32_t kRemoteQuery = 1547;
// Headless additions: status text, backup now, manual event start and stop.
constexpr uint32_t kRemoteStatus = 1548;
constexpr uint32_t kRemoteBackup = 1549;
constexpr uint32_t kRemoteEventStart = 1550;
constexpr uint32_t kRemoteEventStop = 1551;
// The state of health: one word ("text" or "json"); answered with a u32
// (0 everything records, 1 something does not) followed by the text.
constexpr uint32_t kRemoteHealth = 1552;

// The platform's timer message, delivered into the owner's queue.
constexpr uint32_t TM_TIMER = kTimerMessage;

// The code of a refused reply (status 0), telling why.
constexpr uint16_t kReplyRefused = 1;         // the receiver could not do it (not opened, not startable)
constexpr uint16_t kReplyEditorFailed = 2;    // the editor could not be opened
constexpr uint16_t kReplyNoMemory = 3;        // a list could not grow
constexpr uint16_t kReplyCancelled = 100;     // the user cancelled the editor
constexpr uint16_t kReplyRingNotCreated = 150;  // the ring files could not be created

// Thread types in the registry.
constexpr uint8_t kThreadDevice = 1;
constexpr uint8_t kThreadRingBuffer = 2;
constexpr uint8_t kThreadChannelMonitor = 3;
constexpr uint8_t kThreadActivityMonitor = 4;
constexpr uint8_t kThreadChannel = 5;
constexpr uint8_t kThreadEventWriter = 6;
constexpr uint8_t kThreadNetworkTrigger = 7;
constexpr uint8_t kThreadRingBufferBackup = 9;
constexpr uint8_t kThreadSeedOutput = 10;

}  // namespace tremora
