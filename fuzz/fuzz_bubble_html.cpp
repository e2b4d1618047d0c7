// The bubble's HTML reader on arbitrary text: it must never crash or hang,
// and every run it gives must name a link, form, field and option that
// exist, so that the bubble can draw and submit it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device.h"
#include "device_tray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring html = device::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    device::tray::HtmlDocument doc = device::tray::ReadHtml(html);
    for (const auto& run : doc.runs) {
        switch (run.kind) {
            case device::tray::HtmlRun::Word:
                if (run.text.empty()) __builtin_trap();
                if (run.link >= 0 && static_cast<size_t>(run.link) >= doc.links.size()) __builtin_trap();
                break;
            case device::tray::HtmlRun::Radio: {
                if (run.form < 0 || static_cast<size_t>(run.form) >= doc.forms.size()) __builtin_trap();
                const auto& form = doc.forms[static_cast<size_t>(run.form)];
                if (run.field < 0 || static_cast<size_t>(run.field) >= form.fields.size()) __builtin_trap();
                const auto& field = form.fields[static_cast<size_t>(run.field)];
                if (run.option < 0 || static_cast<size_t>(run.option) >= field.options.size()) __builtin_trap();
                break;
            }
            default: break;
        }
    }
    for (const auto& form : doc.forms) {
        std::vector<size_t> picks;
        for (const auto& field : form.fields) picks.push_back(field.options.size() / 2);
        device::tray::FormSubmission(form, picks);
    }
    device::tray::HtmlChoices choices = device::tray::ParseHtml(html);
    if (choices.hasForm && (choices.formChoices.empty() || choices.formChoices.front() != choices.defaultSubmission))
        __builtin_trap();
    return 0;
}
