// rml_render_png [output.png] [width height] [page]: lays out and draws a page and writes what the
// render interface received as a PNG. Pages: "settings" (the default: header, tabs, a scrolled list
// of rows with labels and toggles, an icon, a text field, a select and controller prompts) and
// "text" (inline layout: a paragraph with a highlighted span over several lines, buttons among
// text, descriptions with a trailing line break) and "lines" (line boxes holding atomic inline boxes:
// a padded box, a box of three lines, an inline flex container, an icon taller than the line and a
// box centred with vertical-align: middle).

#include <RmlTesting/RecordingRenderInterface.h>
#include <RmlUi/Core.h>
#include <RmlUi/Core/Elements/ElementFormControlSelect.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The sizes work together. Each row takes 52dp plus a 1dp border, so ten rows need 530dp in a list
// of 380dp; that leaves 150dp to scroll, enough for the offset of 70 set in main. A toggle is 44dp
// wide and its knob 18dp: at left 3dp the knob has a 3dp gap on the left, and at 23dp it ends at
// 41dp with the same gap on the right. Changing one of these numbers means checking the others.
const char* kStyle = R"(
body { display: block; width: 100%; height: 100%; margin: 0; background-color: #14161c;
       font-family: Inter Variable; font-size: 16dp; line-height: 22dp; color: #e8eaf0; }
div { display: block; }
#header { display: flex; align-items: center; height: 56dp; padding: 0 24dp; background-color: #1d2029;
          border-bottom: 1dp #2c3040; }
#title { font-size: 22dp; font-weight: 700; flex: 1; }
svg { display: inline-block; width: 28dp; color: #7fb0ff; margin-right: 12dp; }
#tabs { display: flex; padding: 12dp 24dp 0 24dp; column-gap: 8dp; }
.tab { padding: 8dp 16dp; border-radius: 8dp 8dp 0 0; background-color: #232733; color: #9aa0b4; }
.tab.on { background-color: #2f3547; color: #ffffff; border-bottom: 2dp #7fb0ff; }
#list { margin: 0 24dp; height: 380dp; overflow-y: auto; background-color: #1a1d26; border-radius: 10dp;
        border: 1dp #2c3040; }
.row { display: flex; align-items: center; height: 52dp; padding: 0 16dp; border-bottom: 1dp #242836; }
.row:hover { background-color: #222636; }
.label { flex: 1; }
.hint { color: #7d8396; font-size: 13dp; }
.toggle { width: 44dp; height: 24dp; border-radius: 12dp; background-color: #3a4054; }
.toggle.on { background-color: #4d86ff; }
.knob { position: relative; top: 3dp; left: 3dp; width: 18dp; height: 18dp; border-radius: 9dp;
        background-color: #ffffff; }
.toggle.on .knob { left: 23dp; }
input { display: inline-block; width: 220dp; padding: 6dp 10dp; border: 1dp #3a4054; border-radius: 6dp;
        background-color: #11131a; }
select { display: inline-block; width: 180dp; padding: 6dp 10dp; border: 1dp #3a4054; border-radius: 6dp;
         background-color: #11131a; }
selectarrow { width: 14dp; height: 14dp; background-color: #7d8396; border-radius: 7dp; }
selectbox { background-color: #232733; border: 1dp #3a4054; border-radius: 6dp; padding: 4dp 0; }
option { display: block; padding: 4dp 10dp; }
option:hover { background-color: #2f3547; }
.prompt { font-family: promptfont; font-size: 28dp; line-height: 32dp; color: #ffffff; margin-left: 10dp; }
#footer { display: flex; justify-content: flex-end; align-items: center; padding: 16dp 24dp; column-gap: 6dp; }
scrollbarvertical { width: 10dp; }
scrollbarvertical slidertrack { background-color: #ffffff10; }
scrollbarvertical sliderbar { background-color: #ffffff40; border-radius: 5dp; min-height: 24dp; }
)";

// The 420dp width is what forces the highlighted sentence in kTextBody to break over lines. The
// .desc boxes have no margin, so two in a row touch.
const char* kTextStyle = R"(
body { display: block; width: 100%; height: 100%; margin: 0; padding: 24dp; background-color: #14161c;
       font-family: Inter Variable; font-size: 16dp; line-height: 22dp; color: #e8eaf0; }
div { display: block; }
.para { width: 420dp; margin-bottom: 16dp; }
.hl { background-color: #4d86ff; color: #ffffff; padding: 0 4dp; border-radius: 3dp; }
.button { display: inline-block; padding: 2dp 10dp; background-color: #2f3547; border: 1dp solid #7fb0ff;
          border-radius: 6dp; }
.desc { width: 420dp; background-color: #1d2029; color: #9aa0b4; font-size: 14dp; line-height: 20dp; }
)";

// Attributes use single quotes so that the C++ strings need no escapes. The first description ends
// in a line break and the second follows without a gap, so an extra empty line made by that break
// would show as a taller first box.
const char* kTextBody =
    "<div class='para'>Scores are saved after every inning. <span class='hl'>This highlighted part runs "
    "over more than one line, and each line gets a piece of its own</span> while the sentence goes on.</div>"
    "<div class='para'>Press <span class='button'>Start</span> to play, or <span "
    "class='button'>Options</span> "
    "to change the controls.</div>"
    "<div class='desc'>A description ending with a line break.<br /></div>"
    "<div class='desc'>The next description follows directly below.</div>";

// The line height is 20dp and the inline boxes are made to exceed it. A one-line .box is 20 + 12
// padding + 2 border = 34dp high, and a .flex is 40 + 8 + 2 = 50dp. The icon is 40dp wide and,
// with its square view box, as high. The .mid circle is 32dp.
const char* kLinesStyle = R"(
body { display: block; width: 100%; height: 100%; margin: 0; padding: 24dp; background-color: #14161c;
       font-family: Inter Variable; font-size: 16dp; line-height: 20dp; color: #e8eaf0; }
div { display: block; }
.para { width: 420dp; margin-bottom: 12dp; background-color: #1d2029; }
.box { display: inline-block; padding: 6dp; border: 1dp solid #7fb0ff; background-color: #2f3547; }
.flex { display: inline-flex; column-gap: 4dp; padding: 4dp; border: 1dp solid #7fb0ff;
        background-color: #2f3547; }
.flex div { height: 40dp; padding: 0 6dp; background-color: #3a4054; }
svg { display: inline-block; width: 40dp; color: #7fb0ff; }
.mid { display: inline-block; vertical-align: middle; width: 32dp; height: 32dp; border-radius: 16dp;
       background-color: #4d86ff; }
)";

// The paragraphs have a background colour, so the height each line box ends up with can be seen.
// The box with two breaks holds three lines, 3 * 20 + 12 + 2 = 74dp in all.
const char* kLinesBody =
    "<div class='para'>A line holding a <span class='box'>padded box</span> is as tall as the box;<br />"
    "the next line starts below its border.</div>"
    "<div class='para'>Before <span class='box'>a box<br />of three<br />lines</span> after.</div>"
    "<div class='para'>An <span class='flex'><div>inline</div><div>flex</div></span> container.</div>"
    "<div class='para'>An icon <svg src='icon.svg'/> taller than the line.</div>"
    "<div class='para'>A circle <span class='mid'/> centred on the text's middle.</div>";

// Builds the rows of the settings list. The loop bound has to match the number of labels, since
// the array is indexed without a check.
std::string Rows() {
    const char* labels[] = {"Invert camera",         "Vibration",           "Show subtitles",
                            "Swap shoulder buttons", "High contrast menus", "Auto-save",
                            "Show frame rate",       "Skip intro movies",   "Pause when unfocused",
                            "Background input"};
    std::string out;
    for (int i = 0; i < 10; ++i) {
        // i % 3 is zero for rows 0, 3, 6 and 9, whose toggles stay off; the other six get the
        // class "on". The std::string in the conditional gives both branches one type that can be
        // concatenated.
        out += "<div class='row'><div class='label'>" + std::string(labels[i]) +
               "<div class='hint'>Applies at once</div></div><div class='toggle" +
               (i % 3 ? std::string(" on") : "") + "'><div class='knob'/></div></div>";
    }
    return out;
}

} // namespace

// The arguments are positional, so a page name can only be given after the output path and both
// sizes. The exit status is 1 when the document does not load or the PNG cannot be written.
int main(int argc, char** argv) {
    std::string out = argc > 1 ? argv[1] : "settings.png";
    // Width and height count only as a pair: with a single number the default 960 by 720 stays.
    // atoi gives 0 for text that is not a number.
    int width = argc > 3 ? std::atoi(argv[2]) : 960, height = argc > 3 ? std::atoi(argv[3]) : 720;
    const std::string page = argc > 4 ? argv[4] : "settings";
    // Declared ahead of everything that draws, so it is still alive when Shutdown releases the
    // resources made through it. It has to be installed before the context is created.
    RmlTesting::RecordingRenderInterface render;
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    Rml::Initialise();
    const std::string assets = RML_ASSETS_DIR;
    // The second argument marks this face as a fallback, used for characters that the font chosen
    // by the style does not have.
    Rml::LoadFontFace(assets + "/NotoEmoji-Regular.ttf", true);
    Rml::LoadFontFace(assets + "/promptfont/promptfont.ttf");
    // The styles select fonts by family name, Inter Variable for body and promptfont for .prompt,
    // so the faces must be loaded before a document is laid out.
    Rml::LoadFontFace(assets + "/InterVariable.ttf");

    // An icon of our own: a ring with a dot, painted in currentColor.
    const auto dir = std::filesystem::temp_directory_path() / "rml_render_png";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the icon is complete on disk
    // before the document asks for it. The ring has radius 9 and stroke 3, so its outer edge is at
    // 10.5 of the 12 available and is not clipped.
    std::ofstream(dir / "icon.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' width='24' height='24'>"
           "<circle cx='12' cy='12' r='9' fill='none' stroke='currentColor' stroke-width='3'/>"
           "<circle cx='12' cy='12' r='3.5' fill='currentColor'/></svg>";
    Rml::Context* context = Rml::CreateContext("main", {width, height});
    // The settings page is built in every case and replaced below for the other two names, so an
    // unknown page name also draws the settings. The prompt characters are written as UTF-8 bytes;
    // a hex escape runs on through further hex digits, and the '<' after each one ends it.
    std::string rml = std::string("<rml><head><style>") + kStyle +
                      "</style></head><body>"
                      "<div id='header'><svg src='icon.svg'/><div id='title'>Settings</div>"
                      "<input type='text' value='Player One'/></div>"
                      "<div id='tabs'><div class='tab on'>General</div><div class='tab'>Controls</div>"
                      "<div class='tab'>Graphics</div><div class='tab'>Sound</div></div>"
                      "<div id='list'>" +
                      Rows() +
                      "</div>"
                      "<div id='footer'><select id='lang' value='en'><option value='en'>English</option>"
                      "<option value='de'>Deutsch</option><option value='fr'>Fran&#231;ais</option></select>"
                      "<span class='prompt'>\xE2\x86\xA7</span><span>Accept</span>"
                      "<span class='prompt'>\xE2\x86\xA6</span><span>Back</span>"
                      "<span class='prompt'>\xEF\xBC\xA5</span><span class='prompt'>\xE2\x8F\xB5</span>"
                      "<span class='prompt'>F13</span></div>"
                      "</body></rml>";
    if (page == "text")
        rml = std::string("<rml><head><style>") + kTextStyle + "</style></head><body>" + kTextBody +
              "</body></rml>";
    if (page == "lines")
        rml = std::string("<rml><head><style>") + kLinesStyle + "</style></head><body>" + kLinesBody +
              "</body></rml>";
    // No settings.rml is written. The path only serves as the document's address, against which
    // the relative icon.svg is resolved.
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(rml, (dir / "settings.rml").string());
    if (!doc) return 1;
    doc->Show();
    // This first update does the layout. Before it the list has no scroll range, and an offset set
    // then would be clamped to 0.
    context->Update();
    // Scroll the list a little so the scroll bar shows an offset, and hover a row.
    if (Rml::Element* list = doc->GetElementById("list")) list->SetScrollTop(70);
    // On the settings page at its default size this falls inside the list.
    context->ProcessMouseMove(300, 300, 0);
    // A second update is needed for the scroll offset and the :hover style to reach what Render
    // draws.
    context->Update();
    context->Render();
    // The colour equals the body background in the styles: #14161c is 20, 22, 28.
    bool ok = render.WritePng(out, width, height, {20, 22, 28, 255});
    std::printf("%s: %zu draw calls, %zu textures\n", out.c_str(), render.draws.size(),
                render.textures.size());
    Rml::Shutdown();
    return ok ? 0 : 1;
}
