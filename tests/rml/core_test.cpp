// Start-up order, plugins, lifetimes and ownership, values and paths.

#include <clocale>
#include <cstdio>
#include <fstream>
#include <locale>

#include <RmlUi/Debugger.h>

#include "support.h"

using namespace rmltest;
using Strings = std::vector<std::string>;

namespace {

class Journal : public Rml::Plugin {
public:
    explicit Journal(int classes) : classes_(classes) {}
    int GetEventClasses() override { return classes_; }
    void OnInitialise() override { log.push_back("init"); }
    void OnShutdown() override { log.push_back("shutdown"); }
    void OnContextCreate(Rml::Context* c) override { log.push_back("context+ " + c->GetName()); }
    void OnContextDestroy(Rml::Context* c) override { log.push_back("context- " + c->GetName()); }
    void OnDocumentOpen(Rml::Context*, const Rml::String& path) override { log.push_back("open " + path); }
    void OnDocumentLoad(Rml::ElementDocument* d) override { log.push_back("load " + d->GetTagName()); }
    void OnDocumentUnload(Rml::ElementDocument* d) override { log.push_back("unload " + d->GetTagName()); }
    void OnElementCreate(Rml::Element* e) override { log.push_back("create " + e->GetTagName()); }
    void OnElementDestroy(Rml::Element* e) override {
        if (e->GetTagName() == "p") log.push_back("destroy p");
    }
    Strings log;

private:
    int classes_;
};

TEST(RmlCore, StartUpOrderAndPluginHooks) {
    RecordingSystem system;
    Journal all(Rml::Plugin::EVT_ALL);
    Journal documents_only(Rml::Plugin::EVT_DOCUMENT);
    // Interfaces, instancers and plugins registered before Initialise are kept.
    static Rml::ElementInstancerGeneric<Rml::Element> special;
    Rml::SetSystemInterface(&system);
    Rml::Factory::RegisterElementInstancer("special", &special);
    Rml::RegisterPlugin(&all);
    Rml::RegisterPlugin(&documents_only);
    EXPECT_EQ(Rml::CreateContext("early", {10, 10}), nullptr);
    EXPECT_EQ(system.logs.size(), 1u);
    EXPECT_TRUE(all.log.empty());

    ASSERT_TRUE(Rml::Initialise());
    EXPECT_EQ(Rml::GetSystemInterface(), &system);
    EXPECT_EQ(Rml::Factory::GetElementInstancer("special"), &special);
    Rml::Context* context = Rml::CreateContext("main", {640, 480});
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Rml::CreateContext("main", {1, 1}), nullptr); // names are unique
    Rml::ElementDocument* doc = context->CreateDocument("body");
    {
        Rml::ElementPtr p = doc->CreateElement("p");
        doc->AppendChild(std::move(p));
    }
    context->UnloadDocument(doc);
    context->Update(); // the unloaded document is destroyed here
    Rml::Shutdown();
    EXPECT_EQ(all.log, (Strings{"init", "context+ main", "create body", "load body", "create p",
                                "unload body", "destroy p", "context- main", "shutdown"}));
    EXPECT_EQ(documents_only.log, (Strings{"load body", "unload body"}));

    // Shutdown forgets the registrations; a second start begins clean.
    ASSERT_TRUE(Rml::Initialise());
    EXPECT_NE(Rml::Factory::GetElementInstancer("special"), &special);
    Journal late(Rml::Plugin::EVT_BASIC);
    Rml::RegisterPlugin(&late); // registered after Initialise: initialised at once
    EXPECT_EQ(late.log, Strings{"init"});
    Rml::Shutdown();
    EXPECT_EQ(late.log, (Strings{"init", "shutdown"}));
}

TEST(RmlCore, StandaloneDocumentOutlivesTheLibrary) {
    // Like a document kept in static storage: made before Initialise, dropped after Shutdown.
    auto dummy = std::make_unique<Rml::ElementDocument>("");
    dummy->AppendChild(dummy->CreateElement("div"))->SetAttribute("id", "kid");
    EXPECT_EQ(dummy->GetContext(), nullptr);
    EXPECT_FALSE(dummy->GetElementById("kid")->Focus());
    dummy->Show();
    dummy->Hide();
    ASSERT_TRUE(Rml::Initialise());
    Rml::Context* context = Rml::CreateContext("main", {100, 100});
    ASSERT_NE(context, nullptr);
    Rml::Shutdown();
    EXPECT_EQ(dummy->GetElementById("kid")->GetOwnerDocument(), dummy.get());
    dummy.reset();
}

class OwnershipTest : public LibraryTest {};

TEST_F(OwnershipTest, DetachedElementsBelongToTheirHolder) {
    Rml::ElementPtr made = document->CreateElement("div");
    Rml::Element* raw = made.get();
    EXPECT_EQ(raw->GetOwnerDocument(), nullptr);
    EXPECT_EQ(raw->GetContext(), nullptr);
    EXPECT_FALSE(raw->Focus()); // not in a context yet
    raw->AppendChild(document->CreateElement("span"));
    Rml::Element* in_tree = document->AppendChild(std::move(made));
    EXPECT_EQ(in_tree, raw);
    EXPECT_EQ(raw->GetChild(0)->GetOwnerDocument(), document);
    EXPECT_EQ(raw->GetContext(), context);

    // Moving a subtree to another document goes through RemoveChild's hand-back.
    Rml::ElementDocument* other = context->CreateDocument();
    Rml::ElementPtr back = document->RemoveChild(raw);
    ASSERT_EQ(back.get(), raw);
    EXPECT_EQ(raw->GetChild(0)->GetOwnerDocument(), nullptr);
    other->AppendChild(std::move(back));
    EXPECT_EQ(raw->GetChild(0)->GetOwnerDocument(), other);
    EXPECT_EQ(document->RemoveChild(raw), nullptr); // not a child of this document
}

TEST_F(OwnershipTest, NonDomChildrenFollowTheDomOnes) {
    // A plain element standing in for a control that makes parts of its own ("select" is a real
    // control with parts of its own, tested with the controls).
    Rml::Element* select = Add(document, "select", 0, 0, 0, 0, "dropdown");
    select->AppendChild(document->CreateElement("selectvalue"), false);
    select->AppendChild(document->CreateElement("selectarrow"), false);
    select->AppendChild(document->CreateElement("option"));
    EXPECT_EQ(select->GetNumChildren(), 1);
    EXPECT_EQ(select->GetNumChildren(true), 3);
    EXPECT_EQ(select->GetChild(0)->GetTagName(), "option");
    EXPECT_EQ(select->GetChild(1)->GetTagName(), "selectvalue");
    EXPECT_EQ(select->GetChild(2)->GetTagName(), "selectarrow");
    select->SetInnerRML("<option value=\"1\">one</option><option value=\"2\">two</option>");
    EXPECT_EQ(select->GetNumChildren(), 2);
    EXPECT_EQ(select->GetNumChildren(true), 4);
    Rml::ElementPtr arrow = select->RemoveChild(select->GetChild(3));
    EXPECT_EQ(select->GetNumChildren(true), 3);
    EXPECT_EQ(select->GetNumChildren(), 2);
}

TEST_F(OwnershipTest, ContextsAndDocumentsCanGoAtAnyTime) {
    Rml::Element* button = Add(document, "button", 0, 0, 10, 10);
    context->ProcessMouseMove(5, 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    ASSERT_EQ(context->GetFocusElement(), button);
    document->Close();
    EXPECT_EQ(context->GetNumDocuments(), 0);
    EXPECT_EQ(context->GetFocusElement(), context->GetRootElement());
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    context->ProcessMouseButtonUp(0, 0);
    context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
    context->Update();
    EXPECT_TRUE(Rml::RemoveContext("main"));
    EXPECT_EQ(Rml::GetContext("main"), nullptr);
}

TEST_F(OwnershipTest, LoadsDocumentsFromFilesAndMemory) {
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
        "<rml><head><title>T</title></head><body id=\"loaded\"><p>hi</p></body></rml>", "assets/menu.rml");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetId(), "loaded");
    EXPECT_EQ(doc->GetTitle(), "T");
    EXPECT_EQ(doc->GetInnerRML(), "<p>hi</p>");
    EXPECT_EQ(doc->ResolveURL("icons/x.svg"), "assets/icons/x.svg");
    EXPECT_FALSE(doc->IsVisible());
    EXPECT_EQ(context->GetDocument("loaded"), doc);
    EXPECT_EQ(context->GetDocument(context->GetNumDocuments() - 1), doc);
    doc->PushToBack();
    EXPECT_EQ(context->GetDocument(0), doc);

    // From a file: the path is the document's base URL, and plugins hear the open.
    std::string path = ::testing::TempDir() + "rml_core_menu.rml";
    {
        std::ofstream out(path);
        out << "<rml><body><button id=\"ok\" autofocus>OK</button></body></rml>";
    }
    Rml::ElementDocument* file_doc = context->LoadDocument(path);
    ASSERT_NE(file_doc, nullptr);
    EXPECT_EQ(file_doc->GetSourceURL(), path);
    file_doc->Show();
    EXPECT_EQ(context->GetFocusElement(), file_doc->GetElementById("ok"));
    std::remove(path.c_str());

    EXPECT_EQ(context->LoadDocumentFromMemory("<div>no body</div>"), nullptr);
    EXPECT_EQ(context->LoadDocument("/nonexistent/file.rml"), nullptr);
    EXPECT_EQ(system.logs.size(), 2u);
}

TEST(RmlValues, JoinPathAndDocumentBase) {
    Rml::SystemInterface system;
    struct Case {
        const char* doc;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"assets/", "icons/Caret.svg", "assets/icons/Caret.svg"},
        {"/work/assets/", "icons/Caret.svg", "/work/assets/icons/Caret.svg"},
        {"/a/b/doc.rml", "../c.png", "/a/c.png"},
        {"/a/b/doc.rml", "./d/./e.png", "/a/b/d/e.png"},
        {"/a/doc.rml", "/abs/f.png", "/abs/f.png"},
        {"/a/doc.rml", "?/mod-thumb", "?/mod-thumb"},
        {"", "plain.png", "plain.png"},
        {"x/doc.rml", "../../up.png", "../up.png"},
    };
    for (const Case& c : cases) {
        std::string out;
        system.JoinPath(out, c.doc, c.path);
        EXPECT_EQ(out, c.expected) << c.doc << " + " << c.path;
    }
    Rml::ElementDocument doc("body");
    Rml::DocumentHeader header;
    header.source = "assets/";
    doc.ProcessHeader(&header);
    EXPECT_EQ(doc.GetSourceURL(), "assets/");
    EXPECT_EQ(doc.ResolveURL("icons/Caret.svg"), "assets/icons/Caret.svg");
}

TEST(RmlValues, NumbersIgnoreTheUserLocale) {
    const char* found = nullptr;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, name)) {
            found = name;
            break;
        }
    EXPECT_FLOAT_EQ(Rml::Variant("1.5").Get<float>(), 1.5f);
    EXPECT_EQ(Rml::Variant(2.25).Get<std::string>(), "2.25");
    EXPECT_EQ(Rml::Variant("12").Get<int>(), 12);
    EXPECT_EQ(Rml::Variant("1,5").Get<float>(-1.f), -1.f);
    EXPECT_EQ(Rml::Variant("1e40").Get<int>(), std::numeric_limits<int>::max());
    EXPECT_EQ(Rml::Variant("nan").Get<int>(3), 3);
    EXPECT_EQ(Rml::Variant("true").Get<bool>(), true);
    EXPECT_EQ(Rml::Variant(Rml::Colourb(1, 2, 3)).Get<int>(9), 9);
    std::setlocale(LC_ALL, "C");
    (void)found;
}

TEST(RmlValues, KeyIdentifiersKeepTheirNumbers) {
    namespace In = Rml::Input;
    const std::pair<int, int> pairs[] = {
        {In::KI_SPACE, 1},     {In::KI_0, 2},
        {In::KI_A, 12},        {In::KI_Z, 37},
        {In::KI_OEM_1, 38},    {In::KI_OEM_7, 48},
        {In::KI_NUMPAD0, 51},  {In::KI_NUMPADENTER, 61},
        {In::KI_SUBTRACT, 65}, {In::KI_OEM_NEC_EQUAL, 68},
        {In::KI_BACK, 69},     {In::KI_RETURN, 72},
        {In::KI_CAPITAL, 74},  {In::KI_ESCAPE, 81},
        {In::KI_PRIOR, 86},    {In::KI_HOME, 89},
        {In::KI_LEFT, 90},     {In::KI_UP, 91},
        {In::KI_RIGHT, 92},    {In::KI_DOWN, 93},
        {In::KI_INSERT, 98},   {In::KI_HELP, 100},
        {In::KI_F1, 107},      {In::KI_F15, 121},
        {In::KI_F17, 123},     {In::KI_F24, 130},
        {In::KI_NUMLOCK, 131}, {In::KI_SCROLL, 132},
        {In::KI_LSHIFT, 138},  {In::KI_RMENU, 143},
        {In::KI_LMETA, 175},   {In::KI_RMETA, 176},
        {In::KM_CTRL, 1},      {In::KM_SHIFT, 2},
        {In::KM_ALT, 4},       {In::KM_CAPSLOCK, 16},
        {In::KM_NUMLOCK, 32},
    };
    for (auto [value, expected] : pairs)
        EXPECT_EQ(value, expected);
}

class DebuggerTest : public LibraryTest {};

TEST_F(DebuggerTest, OverlayDescribesTheHoveredElement) {
    Rml::Element* box = Add(document, "box", 10, 20, 30, 40);
    box->SetProperty("cursor", "pointer");
    EXPECT_TRUE(Rml::Debugger::Initialise(context));
    EXPECT_FALSE(Rml::Debugger::IsVisible());
    context->ProcessMouseMove(15, 25, 0);
    EXPECT_EQ(Rml::Debugger::GetOverlayText(), "");
    Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
    std::string text = Rml::Debugger::GetOverlayText();
    EXPECT_NE(text.find("div#box:hover"), std::string::npos) << text;
    EXPECT_NE(text.find("box: 10, 20  30 x 40"), std::string::npos) << text;
    EXPECT_NE(text.find("cursor: pointer"), std::string::npos) << text;
    Rml::Debugger::Shutdown();
    EXPECT_FALSE(Rml::Debugger::IsVisible());
}

} // namespace

namespace {

TEST_F(OwnershipTest, OffsetParentsAreAncestorsAndDoNotDangle) {
    Rml::Element* g = Add(document, "g", 100, 100, 50, 50);
    Rml::Element* m = Add(g, "m", 10, 10, 20, 20);
    Rml::Element* c = Add(m, "c", 0, 0, 5, 5);
    Rml::Element* unrelated = Add(document, "u", 300, 300, 5, 5);
    c->SetOffset({5, 5}, g); // positioned against its grandparent
    EXPECT_EQ(c->GetAbsoluteOffset(), Rml::Vector2f(105, 105));
    c->SetOffset({1, 1}, unrelated); // not an ancestor: the parent is used
    EXPECT_EQ(c->GetAbsoluteOffset(), Rml::Vector2f(111, 111));
    c->SetOffset({5, 5}, g);
    Rml::ElementPtr kept = m->RemoveChild(c);
    document->RemoveChild(g); // destroys the old offset parent
    EXPECT_EQ(kept->GetOffsetParent(), nullptr);
    EXPECT_EQ(kept->GetAbsoluteOffset(), Rml::Vector2f(5, 5));
    Rml::Element* back = unrelated->AppendChild(std::move(kept));
    EXPECT_EQ(back->GetAbsoluteOffset(), Rml::Vector2f(305, 305));
}

} // namespace
