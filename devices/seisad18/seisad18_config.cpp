#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/seisad18/seisad18.h"
#include "devices/seisad18/seisad18_format.h"

namespace tremora {
namespace {

const RecordLayout<Seisad18Config>& Layout() {
    static const RecordLayout<Seisad18Config> layout{kSeisad18CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Seisad18Config::type},
        {2, FieldCodec::U8, 0, &Seisad18Config::channels, "channels"},
        {3, FieldCodec::Text, 6, &Seisad18Config::port, "port"},
        {9, FieldCodec::U8, 0, &Seisad18Config::configuration},
        {10, FieldCodec::LEDouble, 0, &Seisad18Config::timeCorrection, "correction"},
    }};
    return layout;
}

FormField In(FormField field, const std::string& group, const std::string& after = "") {
    field.group = group;
    field.labelAfter = after;
    return field;
}

}  // namespace

void EncodeSeisad18Cnf(const Seisad18Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Seisad18Config DecodeSeisad18Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

void Seisad18Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Seisad18EditorForm(const uint8_t* record) {
    const Seisad18Config c = DecodeSeisad18Cnf(record);
    std::vector<std::string> ports, configurations;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    size_t count;
    const Seisad18Configuration* table = Seisad18Configurations(count);
    for (size_t i = 0; i < count; ++i) configurations.push_back(table[i].text);
    const Seisad18Configuration* current = FindSeisad18Configuration(c.configuration);
    FormField configuration = In(ChoiceField("configuration", "Select operating configuration:", configurations,
                                             current ? current->text : table[16].text),
                                 " Device ");
    configuration.choiceByIndex = true;
    FormField correction = In(TimeCorrectionField("correction", c.timeCorrection), " Device driver ", "seconds.");
    correction.label = "Apply a time-correction of";
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "SeisProd - SeisAD18"),
        In(ChoiceField("port", "Device is connected to", ports, c.port), " Device "),
        In(ChoiceField("channels", "Number of channels:", {"3", "6", "9", "12"}, std::to_string(c.channels)), " Device "),
        configuration,
        correction,
        ReadOnlyField("note", "", "The operating configuration is downloaded to the device when the system is started."),
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        unsigned number = 0;
        size_t n;
        const Seisad18Configuration* table = Seisad18Configurations(n);
        for (size_t i = 0; i < n; ++i)
            if (f.Value("configuration") == table[i].text) number = table[i].number;
        unsigned long channels = 0;
        ParseUnsigned(f.Value("channels"), channels);
        if (!Seisad18ConfigurationAllowed(static_cast<unsigned>(channels), number)) {
            refusal.message = std::string("The selected operating configuration is\n") +
                              "not compatible with the selected number\n" + "of channels. (See format spesification)\n";
            refusal.caption = "Tremora message";
            refusal.focusField = "configuration";
            return false;
        }
        double seconds;
        return ReadTimeCorrection(f, "correction", seconds, refusal);
    };
    return form;
}

void Seisad18StoreForm(const Form& form, uint8_t* record) {
    Seisad18Config c = DecodeSeisad18Cnf(record);
    c.port = form.Value("port");
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    size_t n;
    const Seisad18Configuration* table = Seisad18Configurations(n);
    for (size_t i = 0; i < n; ++i)
        if (form.Value("configuration") == table[i].text) c.configuration = static_cast<uint8_t>(table[i].number);
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeSeisad18Cnf(c, record);
}

}  // namespace tremora
