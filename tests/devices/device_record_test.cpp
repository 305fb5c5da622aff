// Every driver's device.cnf record through the device table: its defaults,
// byte for byte as stations have always written them, and an editor stored
// back unchanged leaves the record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/das6402/das6402.h"
#include "devices/dm24/dm24.h"
#include "devices/edm006/edm006.h"
#include "devices/filestream/filestream_config.h"
#include "devices/framework/device_types.h"
#include "devices/gsbu/gsbu.h"
#include "devices/hrd24/hrd24.h"
#include "devices/k2/k2.h"
#include "devices/ps2400/ps2400.h"
#include "devices/rd3/rd3.h"
#include "devices/sadc/sadc.h"
#include "devices/seisad18/seisad18.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

struct RecordCase {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> defaults;  // empty: not pinned here
};

const RecordCase kCases[] = {
    {"Dm24", kDm24Type, {88, 2, 3, 100, 0, 0, 0, 0, 0, 'Z', '2', 0, 'N', '2', 0, 'E', '2', 0, 'Z', 'A', 0, 'N', 'A', 0, 'E', 'A', 0, 'C', 'O', 'M', '1', 0, 0, '9', '6', '0', '0', 0, 0, 0, 1, 0, 0, 0, 0}},
    {"Edm006", kEdm006Type, {100, 0, 3, 'C', 'O', 'M', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Gsbu", kGsbuType, {200, 0, 3, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 0, 'G', 'B', 'V', '-', '3', '1', '6', 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"Hrd24", kHrd24Type, {54, 1, 3, 'C', 'O', 'M', '1', 0, 0, '1', '9', '2', '0', '0', 0, 50, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"K2", kK2Type, {0xF4, 1, 4, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Ps2400", kPs2400Type, {105, 0, 3, 'C', 'O', 'M', '1', 0, 0, '1', '9', '2', '0', '0', 0, 0, 75, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Rd3", kRd3Type, {44, 1, 3, 'C', 'O', 'M', '2', 0, 0, '9', '6', '0', '0', 0, 0, 3, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Das6402", kDas6402Type, {}},
    {"FileStream", kFileStreamType, {}},
    {"Sadc", kSadcType, {}},
    {"Seisad18", kSeisad18Type, {}},
    {"WaveGen", kWaveGenType, {}},
};

class DeviceRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(DeviceRecord, DefaultsFillExactlyTheRecord) {
    const RecordCase& c = GetParam();
    const DeviceDriver* driver = FindDeviceType(c.code);
    ASSERT_NE(driver, nullptr);
    std::vector<uint8_t> record(driver->recordSize + 1, 0xEE);
    driver->defaults(record.data());
    EXPECT_EQ(record.back(), 0xEE) << "the record ends at byte " << driver->recordSize;
    EXPECT_EQ(record[0] | record[1] << 8, c.code);
    if (!c.defaults.empty()) {
        ASSERT_EQ(c.defaults.size(), driver->recordSize);
        EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end() - 1), c.defaults);
    }
}

TEST_P(DeviceRecord, AnEditorStoredUnchangedKeepsEveryByte) {
    const DeviceDriver* driver = FindDeviceType(GetParam().code);
    ASSERT_NE(driver, nullptr);
    std::vector<uint8_t> record(driver->recordSize);
    driver->defaults(record.data());
    const std::vector<uint8_t> before = record;
    Form form = driver->editorForm(record.data());
    driver->storeForm(form, record.data());
    EXPECT_EQ(record, before);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, DeviceRecord, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tremora
