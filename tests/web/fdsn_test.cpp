// The FDSN web services and the metrics of a whole station on simulated
// time, over a real socket: dataselect's miniSEED decoded with libmseed and
// compared with the rings, StationXML checked for the elements its schema
// requires (and for values never invented), errors and "no data" as the
// services define them, the metrics parsed line by line.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <QXmlStreamReader>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/clock.h"
#include "tests/web/http_client.h"
#include "tests/web/web_station.h"

namespace tremora {
namespace {

using test::HttpGet;

// Channel01 has every value the StationXML checks look for, Channel02 a valid latitude and a
// longitude that is not a number. The counts further down follow from this: latitude is expected
// twice, longitude once.
const char* const kMetadata =
    "Channel01.Latitude=46.5213\nChannel01.Longitude=7.4125\nChannel01.Elevation=1210\nChannel01.Depth=2.5\n"
    "Channel01.Azimuth=0\nChannel01.Dip=-90\nChannel01.Sensitivity=6.29e8\nChannel01.SensitivityFrequency=1\n"
    "Channel01.SensitivityUnit=M/S\nChannel01.Site=Hut on the ridge\n"
    "Channel02.Latitude=46.5214\nChannel02.Longitude=north\n";

// A running station with the web service on top, for the length of one test. The station is
// started first and stopped last, so the service has a live station to read for as long as it
// answers.
struct WebStation {
    test::Station station;
    uint16_t port = 0;
    WebStation() {
        // The ASSERT macros return from the function they stand in and cannot be used in a
        // constructor. Failures here are therefore recorded without stopping, and the test has to
        // check the port itself before it sends a request.
        EXPECT_NO_FATAL_FAILURE(test::ConfigureWebStation(station, kMetadata));
        station.Start();
        std::string error;
        EXPECT_TRUE(StartWebService(test::FakeHealthSources(), CurrentSeedSettings(), error)) << error;
        port = WebServicePort();
    }
    ~WebStation() {
        StopWebService();
        station.Stop();
    }
};

// Every sample of the records, by time; false when libmseed refuses one.
bool DecodeWithLibmseed(const std::string& bytes, std::map<SeedTime, int32_t>& samples, std::string& stream) {
    // The body must be whole 512-byte records: 1024 bytes pass as two, 1300 are refused because
    // 276 would be left over. An empty body is refused too, so an answer without records cannot
    // pass as decoded.
    if (bytes.empty() || bytes.size() % 512 != 0) return false;
    for (size_t at = 0; at < bytes.size(); at += 512) {
        MSRecord* msr = nullptr;
        std::string record = bytes.substr(at, 512);
        // The fifth argument makes libmseed unpack the samples and not just the header. Each
        // result other than MS_NOERROR counts as a failure, also the positive ones by which
        // libmseed asks for more bytes; samples then keeps what earlier records gave.
        if (msr_parse(record.data(), 512, &msr, 512, 1, 0) != MS_NOERROR || !msr) return false;
        char name[64];
        // The 0 leaves the quality letter out of the name, which is then network, station,
        // location and channel joined by underscores. Each record overwrites stream, so the caller
        // sees the name of the last one.
        msr_srcname(msr, name, 0);
        stream = name;
        // libmseed hands the samples over as an untyped pointer; reading them as int32_t holds for
        // records with an integer encoding.
        auto* data = static_cast<int32_t*>(msr->datasamples);
        // Each time is worked out from the record's start in microseconds, not by adding up a
        // rounded step, so rounding errors do not grow along the record. At 100 samples per
        // second, sample 3 lies 30000 after the start. Two samples with the same time share one
        // map entry, and the later one stays.
        for (int64_t i = 0; i < msr->numsamples; ++i)
            samples[msr->starttime + static_cast<SeedTime>(std::llround(i * 1e6 / msr->samprate))] = data[i];
        // Releases the record together with its unpacked samples, so data must not be used after
        // this.
        msr_free(&msr);
    }
    return true;
}

// The element paths of a document ("FDSNStationXML/Network/Station") with
// how often each occurs, and the attributes as "path@name".
std::map<std::string, int> XmlPaths(const std::string& xml, std::string& error) {
    std::map<std::string, int> paths;
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    // The names of the elements now open, outermost first; joined by slashes they are the path of
    // the current element.
    std::vector<std::string> stack;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            stack.push_back(reader.name().toString().toStdString());
            std::string path;
            for (const std::string& s : stack) path += (path.empty() ? "" : "/") + s;
            ++paths[path];
            // The value is part of the key, as in "FDSNStationXML@schemaVersion=1.2", so looking
            // up a key checks the attribute and its value at once.
            for (const QXmlStreamAttribute& a : reader.attributes())
                ++paths[path + "@" + a.name().toString().toStdString() + "=" + a.value().toString().toStdString()];
            // Only the root element has a stack of one, so this records the namespace of the
            // document itself.
            if (stack.size() == 1) paths["namespace=" + reader.namespaceUri().toString().toStdString()] = 1;
        } else if (reader.isEndElement()) {
            stack.pop_back();
        }
    }
    // A malformed document also ends the loop, because atEnd() turns true on an error. The paths
    // read so far are still returned and error is written in this case alone, so the caller passes
    // it in empty and checks it afterwards.
    if (reader.hasError()) error = reader.errorString().toStdString();
    return paths;
}

TEST(WebStationServices, DataselectStationAvailabilityAndMetricsOfARecordingStation) {
    // The clock is set before the station is built, since the constructor of WebStation already
    // starts it.
    test::UseSimulatedClock(20, "2026-12-18T10:59:30.000Z");
    WebStation s;
    ASSERT_NE(s.port, 0);
    // The window below is taken from a ring file that has an end, so one must be finished before
    // the spans are listed.
    ASSERT_TRUE(test::WaitForFinishedRingFile(1));

    // dataselect: 30 s from the first finished ring file, against the ring's own samples.
    SeedTime from = 0;
    // Takes the first span with a real start and an end; INT64_MAX as the end marks a file not yet
    // finished. The window opens 5 s (5000000 microseconds) after that start, and a from of 0
    // means none was found yet.
    for (const RingFileSpan& f : ListRingFileSpans(RingBufferDirPath("Channel01")))
        if (f.start > 0 && f.end != INT64_MAX && from == 0) from = f.start + 5000000;
    ASSERT_NE(from, 0);
    SeedTime to = from + 30000000;
    // Begins with an ampersand so that it can follow any query that already has a parameter. A
    // space would end the target in the request line, hence the T between date and time.
    std::string window = "&starttime=" + FormatSeedTime(from) + "&endtime=" + FormatSeedTime(to);
    for (char& c : window)
        if (c == ' ') c = 'T';
    // In FDSN requests "--" stands for an empty location code, which shows as two underscores in a
    // row in the stream name expected below.
    test::HttpAnswer data = HttpGet(s.port, "/fdsnws/dataselect/1/query?net=XX&sta=WAV1&loc=--&cha=EHZ" + window);
    ASSERT_EQ(data.status, 200) << window << data.body;
    EXPECT_EQ(data.Header("Content-Type"), "application/vnd.fdsn.mseed");
    std::map<SeedTime, int32_t> got;
    std::string stream;
    ASSERT_TRUE(DecodeWithLibmseed(data.body, got, stream));
    EXPECT_EQ(stream, "XX_WAV1__EHZ");
    std::map<SeedTime, int32_t> ring;
    // The runs are cut to the same window as the request, since samples outside it would make the
    // two maps differ.
    for (const SampleRun& r : CutRuns(ReadRingRuns(RingBufferDirPath("Channel01"), from, to), from, to))
        for (size_t i = 0; i < r.samples.size(); ++i) ring[RunSampleTime(r, i)] = r.samples[i];
    // Without a lower bound, two nearly empty maps could agree and the comparison would prove
    // little.
    ASSERT_GT(ring.size(), 100u);
    // The same samples at the same times (a record's start is kept to the microsecond).
    auto values = [](const std::map<SeedTime, int32_t>& m) {
        std::vector<int32_t> v;
        for (const auto& [t, x] : m) v.push_back(x);
        return v;
    };
    // Compares the values in time order without their keys, as a time rounded differently by a
    // microsecond would make equal data look different. A lost or additional sample still shows,
    // through the length.
    EXPECT_EQ(values(got), values(ring));
    // begin() and rbegin() of an empty map must not be dereferenced, so the test stops here if
    // nothing was decoded.
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(static_cast<double>(got.begin()->first), static_cast<double>(ring.begin()->first), 2);
    EXPECT_NEAR(static_cast<double>(got.rbegin()->first), static_cast<double>(ring.rbegin()->first), 2);

    struct Case {
        std::string target;
        int status;
        std::string says;
    };
    // The same empty time range is asked for twice: it gives 204 by default and 404 when nodata
    // asks for that. The 413 case spans 17 days, from 1 to 18 December, against a limit of 7.
    // Cases that are about another parameter append the valid window, so that the times are not
    // what gets refused.
    const Case errors[] = {
        {"/fdsnws/dataselect/1/query?net=XX&sta=WAV1", 400, "starttime and endtime"},
        {"/fdsnws/dataselect/1/query?sta=WAV1&starttime=yesterday&endtime=2026-12-18", 400, "\"yesterday\" is not a time"},
        {"/fdsnws/dataselect/1/query?stat=WAV1" + window, 400, "\"stat\" is not supported"},
        {"/fdsnws/dataselect/1/query?cha=EHZ&starttime=2026-12-18T11:00:00&endtime=2026-12-18T10:00:00", 400, "not after"},
        {"/fdsnws/dataselect/1/query?nodata=500" + window, 400, "nodata is 204 or 404"},
        {"/fdsnws/dataselect/1/query?starttime=2020-01-01&endtime=2020-01-01T00:10:00", 204, ""},
        {"/fdsnws/dataselect/1/query?nodata=404&starttime=2020-01-01&endtime=2020-01-01T00:10:00", 404, "No data"},
        {"/fdsnws/dataselect/1/query?cha=BHZ" + window, 204, ""},
        {"/fdsnws/dataselect/1/query?starttime=2026-12-01&endtime=2026-12-18", 413, "7 days"},
        {"/fdsnws/station/1/query?level=pole", 400, "level is"},
        {"/fdsnws/station/1/query?level=response&format=text", 400, "no response level"},
        {"/fdsnws/station/1/query?net=YY", 204, ""},
        {"/fdsnws/station/1/query?minlatitude=40", 400, "not supported"},
        {"/fdsnws/availability/1/extent?format=geocsv", 400, "format is"},
        {"/fdsnws/dataselect/1/version", 200, "1.1.0"},
        {"/fdsnws/availability/1/version", 200, "1.0.0"},
        // The page's own routes name files only through what the station holds.
        {"/event.png?name=../../tremora.conf", 404, "no event file of that name"},
        {"/event.png", 400, "Name the event file"},
        {"/helicorder.png?channel=../1", 400, "channel is a channel number"},
        {"/helicorder.png?channel=9", 404, "Channel09 is not configured"},
        {"/events.json", 200, "[]"},
        {"/streams.json", 200, "\"stream\":\"XX.WAV1..EHZ\""},
    };
    for (const Case& c : errors) {
        test::HttpAnswer a = HttpGet(s.port, c.target);
        EXPECT_EQ(a.status, c.status) << c.target << "\n" << a.body;
        EXPECT_NE(a.body.find(c.says), std::string::npos) << c.target << "\n" << a.body;
        // A 204 answer must not carry a body, whatever the service would have to say.
        if (c.status == 204) EXPECT_TRUE(a.body.empty()) << c.target;
        if (c.status >= 400) EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf-8") << c.target;
    }
    test::HttpAnswer helicorder = HttpGet(s.port, "/helicorder.png?channel=1");
    EXPECT_EQ(helicorder.status, 200) << helicorder.body;
    EXPECT_EQ(helicorder.Header("Content-Type"), "image/png");
    // The eight bytes are the PNG signature. A shorter body compares unequal and fails as well.
    EXPECT_EQ(helicorder.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    for (const char* service : {"dataselect", "station", "availability"}) {
        test::HttpAnswer wadl = HttpGet(s.port, std::string("/fdsnws/") + service + "/1/application.wadl");
        EXPECT_EQ(wadl.status, 200) << service;
        EXPECT_EQ(wadl.Header("Content-Type"), "application/xml") << service;
        std::string error;
        // count() on a map is 1 when the path occurs at all, however often, so this asks for at
        // least one request parameter.
        EXPECT_EQ(XmlPaths(wadl.body, error).count("application/resources/resource/method/request/param"), 1u) << service;
        EXPECT_TRUE(error.empty()) << error;
    }

    // StationXML at the channel level: the required elements, and only the values given.
    test::HttpAnswer xml = HttpGet(s.port, "/fdsnws/station/1/query?level=response");
    ASSERT_EQ(xml.status, 200) << xml.body;
    EXPECT_EQ(xml.Header("Content-Type"), "application/xml");
    std::string error;
    std::map<std::string, int> paths = XmlPaths(xml.body, error);
    ASSERT_TRUE(error.empty()) << error << "\n" << xml.body;
    const std::string root = "FDSNStationXML", net = root + "/Network", sta = net + "/Station", cha = sta + "/Channel";
    for (const std::string& required :
         {std::string("namespace=http://www.fdsn.org/xml/station/1"), root + "@schemaVersion=1.2", root + "/Source", root + "/Created",
          net + "@code=XX", sta + "@code=WAV1", sta + "@code=WAV2", cha + "@code=EHZ", cha + "@locationCode=",
          cha + "/SampleRate", cha + "/Response/InstrumentSensitivity/Value",
          cha + "/Response/InstrumentSensitivity/Frequency", cha + "/Response/InstrumentSensitivity/InputUnits/Name",
          cha + "/Response/InstrumentSensitivity/OutputUnits/Name", sta + "/Site/Name"})
        EXPECT_EQ(paths.count(required), 1u) << required << "\n" << xml.body;
    // These lookups give 0 for a path that never occurred, so a missing element shows as a wrong
    // count. There is one channel under each of the two stations.
    EXPECT_EQ(paths[cha], 2);
    EXPECT_EQ(paths[sta + "/Site/Name"], 2);
    // WAV1 has them all; WAV2 only its latitude (its longitude is not a number).
    EXPECT_EQ(paths[sta + "/Latitude"], 2);
    EXPECT_EQ(paths[sta + "/Longitude"], 1);
    // The metadata gives elevation, depth, dip and sensitivity for Channel01 alone; a count of 2
    // would mean that a value was made up for WAV2.
    EXPECT_EQ(paths[sta + "/Elevation"], 1);
    EXPECT_EQ(paths[cha + "/Depth"], 1);
    EXPECT_EQ(paths[cha + "/Dip"], 1);
    EXPECT_EQ(paths[cha + "/Response/InstrumentSensitivity/Value"], 1);
    EXPECT_NE(xml.body.find("<Name>Hut on the ridge</Name>"), std::string::npos);
    EXPECT_NE(xml.body.find("<Dip>-90</Dip>"), std::string::npos);

    test::HttpAnswer stations = HttpGet(s.port, "/fdsnws/station/1/query?level=station&sta=WAV1&format=text");
    EXPECT_EQ(stations.body,
              "#Network | Station | Latitude | Longitude | Elevation | SiteName | StartTime | EndTime\n"
              "XX | WAV1 | 46.5213 | 7.4125 | 1210 | Hut on the ridge |  | \n");
    test::HttpAnswer channels = HttpGet(s.port, "/fdsnws/station/1/query?level=channel&format=text&cha=EH?");
    std::istringstream lines(channels.body);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // The header line and one row for each channel, as the pattern EH? matches EHZ on both
    // stations.
    ASSERT_EQ(rows.size(), 3u) << channels.body;
    // rfind with position 0 tests how the row begins. After the latitude come nine empty columns,
    // one for each value that WAV2 lacks; what follows them is not compared.
    EXPECT_EQ(rows[2].rfind("XX | WAV2 |  | EHZ | 46.5214 |  |  |  |  |  |  |  |  |  | ", 0), 0u) << rows[2];
    EXPECT_EQ(HttpGet(s.port, "/fdsnws/station/1/query?level=network").status, 200);

    test::HttpAnswer extent = HttpGet(s.port, "/fdsnws/availability/1/extent?sta=WAV1");
    ASSERT_EQ(extent.status, 200) << extent.body;
    // The leading line break ties the match to the start of a row below the header.
    EXPECT_NE(extent.body.find("\nXX WAV1 -- EHZ D "), std::string::npos) << extent.body;

    // The metrics, line by line: every sample after its family's HELP and TYPE.
    test::HttpAnswer metrics = HttpGet(s.port, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    // Group 1 is the metric's name, group 2 its labels with their braces, group 7 the value. Label
    // values may hold escaped quotes and backslashes. The value must be a plain or exponent
    // number, so NaN or Inf would fail the line.
    const std::regex sample(R"(^([a-z_]+)(\{([a-z_]+="(\\.|[^"\\])*")(,[a-z_]+="(\\.|[^"\\])*")*\})? (-?[0-9.e+-]+)$)");
    const std::regex help(R"(^# (HELP|TYPE) ([a-z_]+) (.+)$)");
    std::set<std::string> described, typed;
    std::map<std::string, double> seen;
    std::istringstream text(metrics.body);
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            (m[1] == "HELP" ? described : typed).insert(m[2]);
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
        // Both sets fill up as the lines are read, so a sample placed before its own HELP or TYPE
        // line fails here.
        EXPECT_TRUE(described.count(m[1]) && typed.count(m[1])) << line;
        // The key is everything before the last space, labels included, because a label value may
        // itself contain spaces. "tremora_up 1" becomes the key "tremora_up" with the value 1.
        seen[line.substr(0, line.rfind(' '))] = std::stod(m[7]);
    }
    EXPECT_EQ(seen["tremora_up"], 1);
    EXPECT_EQ(seen["tremora_healthy"], 1);
    EXPECT_GT((seen["tremora_channel_samples_total{channel=\"1\",stream=\"XX.WAV1..EHZ\"}"]), 1000);
    // The age depends on the moment of the request, so it is enough that the metric exists.
    EXPECT_TRUE(seen.count("tremora_channel_last_data_age_seconds{channel=\"2\",stream=\"XX.WAV2..EHZ\"}"));
    EXPECT_EQ(seen["tremora_device_state{device=\"" + std::string(kWaveGenName) + "\",state=\"working\"}"], 1);
    EXPECT_EQ(seen["tremora_ring_halted{ring=\"Channel01\"}"], 0) << metrics.body;
    EXPECT_TRUE(seen.count("tremora_seedlink_clients"));
    EXPECT_TRUE(seen.count("tremora_clock_synchronized"));
    EXPECT_TRUE(seen.count("tremora_events_written_total"));
}

}  // namespace
}  // namespace tremora
