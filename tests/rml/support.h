#pragma once
// Shared helpers for the document library tests: a started library with one context, a
// recording system interface and a listener that writes what it sees into a log.

#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <string>
#include <vector>

namespace rmltest {

class RecordingSystem : public Rml::SystemInterface {
public:
    double GetElapsedTime() override { return now; }
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
        if (type <= Rml::Log::LT_WARNING) logs.push_back(message);
        return true;
    }
    void SetMouseCursor(const Rml::String& name) override { cursors.push_back(name); }
    double now = 100.0;
    std::vector<std::string> logs;
    std::vector<std::string> cursors;
};

inline const char* PhaseName(Rml::EventPhase p) {
    switch (p) {
    case Rml::EventPhase::Capture:
        return "capture";
    case Rml::EventPhase::Target:
        return "target";
    case Rml::EventPhase::Bubble:
        return "bubble";
    default:
        return "none";
    }
}

// Appends "<id>:<type>:<phase>" for every event it receives.
class Recorder : public Rml::EventListener {
public:
    explicit Recorder(std::vector<std::string>* log) : log_(log) {}
    void ProcessEvent(Rml::Event& e) override {
        log_->push_back(e.GetCurrentElement()->GetId() + ":" + e.GetType() + ":" + PhaseName(e.GetPhase()));
    }

private:
    std::vector<std::string>* log_;
};

// Runs a function for each event.
class Lambda : public Rml::EventListener {
public:
    explicit Lambda(std::function<void(Rml::Event&)> f) : f_(std::move(f)) {}
    void ProcessEvent(Rml::Event& e) override { f_(e); }

private:
    std::function<void(Rml::Event&)> f_;
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rml::SetSystemInterface(&system);
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("main", {800, 600});
        ASSERT_NE(context, nullptr);
        document = context->CreateDocument("body");
        ASSERT_NE(document, nullptr);
        document->SetId("doc");
        document->Show();
    }
    void TearDown() override { Rml::Shutdown(); }

    // A child with an id and a border box at (x, y) of size (w, h) relative to its parent.
    Rml::Element* Add(Rml::Element* parent, const std::string& id, float x = 0, float y = 0, float w = 0,
                      float h = 0, const std::string& tag = "div") {
        Rml::ElementPtr e = document->CreateElement(tag);
        e->SetId(id);
        e->SetOffset({x, y}, parent);
        e->SetBox(Rml::Box({w, h}));
        return parent->AppendChild(std::move(e));
    }

    // Listeners owned by the fixture outlive the documents they are attached to.
    Lambda& On(std::function<void(Rml::Event&)> f) {
        owned.push_back(std::make_unique<Lambda>(std::move(f)));
        return static_cast<Lambda&>(*owned.back());
    }
    Recorder& Record(std::vector<std::string>* log) {
        owned.push_back(std::make_unique<Recorder>(log));
        return static_cast<Recorder&>(*owned.back());
    }

    std::vector<std::unique_ptr<Rml::EventListener>> owned;
    RecordingSystem system;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

} // namespace rmltest
