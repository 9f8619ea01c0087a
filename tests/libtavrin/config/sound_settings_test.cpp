// The runtime pushes the sound settings into the console-OS audio path.
#include <gtest/gtest.h>

#include <thread>

#include "tavrin/config.hpp"
#include "tavrin/sound_settings.hpp"
#include "vireomodern/audio.hpp"

namespace {

TEST(AudioVolume, FollowsTheSoundOption) {
    tavrin::config::Config sound("Sound", "sound", false);
    sound.add_number_option("main_volume", "Main volume", "", 0, 100, 1, 0, true, 80);
    vireomodern::audio::set_main_volume(100.0);
    tavrin::follow_main_volume_option(sound);
    EXPECT_EQ(vireomodern::audio::get_main_volume(), 80.0);
    sound.set_option_value("main_volume", 35.0);
    EXPECT_EQ(vireomodern::audio::get_main_volume(), 35.0);
    // Another thread reads the mirror while the option changes.
    std::thread reader([] {
        for (int i = 0; i < 10000; i++)
            ASSERT_GE(vireomodern::audio::get_main_volume(), 0.0);
    });
    for (int i = 0; i < 100; i++)
        sound.set_option_value("main_volume", static_cast<double>(i));
    reader.join();
    EXPECT_EQ(vireomodern::audio::get_main_volume(), 99.0);
}

} // namespace
