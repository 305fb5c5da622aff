/*
 * Packs a ramp of 100 Hz samples into records, archives them below a temporary directory and reads
 * the day files back with the independent reader. Since the ramp ties each value to its time, a
 * lost, repeated or misplaced sample shows as a wrong number. The tests cover the path layout and
 * the split at midnight, going on after a torn write and replayed data, and the error when the
 * root cannot hold files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "seed/sds_archive.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

const SeedStreamName kName{"XX", "ABC", "", "HHZ"};

// Records of 100 Hz samples from `start` covering `seconds`.
std::vector<SeedRecord> Records(SeedTime start, int seconds, int32_t firstValue = 0) {
    StreamPacker p;
    InitPacker(p, kName, 0, 100.0);
    std::vector<SeedRecord> out;
    SeedRecordSink sink = [&](const SeedRecord& r) { out.push_back(r); };
    std::vector<int32_t> block(100);
    for (int s = 0; s < seconds; ++s) {
        // With firstValue 0 the sample at second 3, index 5 is 305, so values rise by one per 10
        // ms.
        for (int i = 0; i < 100; ++i) block[i] = firstValue + s * 100 + i;
        PackSamples(p, start + s * 1000000LL, 2, false, false, block.data(), block.size(), sink);
    }
    FlushPacker(p, sink);
    return out;
}

std::vector<test::MseedRecord> ReadFile(const std::string& path) {
    std::vector<test::MseedRecord> records;
    std::string error;
    EXPECT_TRUE(test::DecodeMseedFile(path, records, error)) << error;
    return records;
}

const SeedTime kNoon = SeedTimeFromStamp(MakeTime(2026, 12, 18, 12));

TEST(SdsArchive, DayFilesInTheStandardLayoutSplitAtMidnight) {
    // The empty location leaves two dots in a row in the file name; 18 December is day 334 + 18 =
    // 352.
    EXPECT_EQ(SdsRelativePath(kName, kNoon), "2026/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2026.352");
    EXPECT_EQ(SdsRelativePath(SeedStreamName{"XX", "ABC", "00", "EHN"}, SeedTimeFromStamp(MakeTime(2027, 1, 1))),
              "2027/XX/ABC/EHN.D/XX.ABC.00.EHN.D.2027.001");
    test::TempDir dir;
    SdsArchive a;
    OpenSdsArchive(a, dir.path(), {kName});
    SeedTime beforeMidnight = SeedTimeFromStamp(MakeTime(2026, 12, 31, 23, 59, 0));
    std::vector<SeedRecord> records = Records(beforeMidnight, 120);
    std::string error;
    for (const SeedRecord& r : records) ASSERT_TRUE(ArchiveRecord(a, r, error)) << error;
    CloseSdsArchive(a);
    std::vector<test::MseedRecord> first = ReadFile(dir.Sub("2026/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2026.365"));
    std::vector<test::MseedRecord> second = ReadFile(dir.Sub("2027/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2027.001"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    SeedTime midnight = SeedTimeFromStamp(MakeTime(2027, 1, 1));
    EXPECT_EQ(second.front().startMicros, midnight);
    const test::MseedRecord& last = first.back();
    // The last sample of the old day lies one interval of 10 ms before midnight.
    EXPECT_EQ(last.startMicros + (last.sampleCount - 1) * 10000LL, midnight - 10000);
    // Runs on from the first file into the second: 120 s at 100 Hz make 12000 values, 6000 on each
    // side of midnight.
    int32_t expected = 0;
    for (const auto* file : {&first, &second})
        for (const test::MseedRecord& r : *file)
            for (int32_t v : r.samples) EXPECT_EQ(v, expected++);
    EXPECT_EQ(expected, 12000);
}

TEST(SdsArchive, ARestartGoesOnWithoutHalfRecordsDuplicatesOrOverlaps) {
    test::TempDir dir;
    std::string path = dir.Sub("2026/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2026.352");
    std::vector<SeedRecord> before = Records(kNoon, 60);
    std::string error;
    {
        SdsArchive a;
        OpenSdsArchive(a, dir.path(), {kName});
        for (const SeedRecord& r : before) ASSERT_TRUE(ArchiveRecord(a, r, error));
        CloseSdsArchive(a);
    }
    // A crash in the middle of a write.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // 200 of 512 bytes leave a torn record at the end, which the next run must remove before
        // it appends.
        out.write(reinterpret_cast<const char*>(before.back().bytes), 200);
    }
    // After the restart: the last records again (a replayed source), then new data.
    std::vector<SeedRecord> after = Records(kNoon + 50 * 1000000LL, 30, 5000);
    SdsArchive a;
    OpenSdsArchive(a, dir.path(), {kName});
    for (const SeedRecord& r : after) ASSERT_TRUE(ArchiveRecord(a, r, error));
    CloseSdsArchive(a);
    // Replayed records count as handled, so ArchiveRecord returned true for them, but they were
    // not written again.
    EXPECT_GT(a.skipped, 0u);
    EXPECT_EQ(std::filesystem::file_size(path) % 512, 0u);
    std::vector<test::MseedRecord> records = ReadFile(path);
    for (size_t k = 1; k < records.size(); ++k) {
        const test::MseedRecord& p = records[k - 1];
        // Each record must begin after the last sample of the one before, so neither a repeat nor
        // a partial overlap passes.
        EXPECT_GT(records[k].startMicros, p.startMicros + (p.sampleCount - 1) * 10000LL) << k;
    }
    EXPECT_EQ(records.back().samples.back(), 5000 + 29 * 100 + 99);
}

TEST(SdsArchive, AnUnwritableRootIsReported) {
    test::TempDir dir;
    // The root is a plain file, so no directory can be made below it, whatever rights the test
    // runs with.
    std::ofstream(dir.Sub("file")) << "x";
    SdsArchive a;
    OpenSdsArchive(a, dir.Sub("file"), {kName});
    std::string error;
    EXPECT_FALSE(ArchiveRecord(a, Records(kNoon, 5).front(), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tremora
