// The document library's style sheets: parsed alone, then applied to a small document.
#include <cstddef>
#include <cstdint>

#include "rml_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Rml::String sheet(reinterpret_cast<const char*>(data), size);
    rml_fuzz::context();
    (void)Rml::Factory::InstanceStyleSheetString(sheet);
    if (sheet.find("</style>") != Rml::String::npos) return 0; // it would end the style element
    rml_fuzz::show("<rml><head><style>" + sheet +
                   "</style></head><body><div id='a' class='x'>text <span>more</span></div><p>para</p>"
                   "<input type='checkbox'/><select><option>1</option></select></body></rml>");
    return 0;
}
