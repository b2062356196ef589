// The built-in demo: a short General MIDI piece generated in code, the first
// thing a user hears from the renderer.
#ifndef VORLAN_RENDER_DEMO_HPP
#define VORLAN_RENDER_DEMO_HPP

#include "smf.hpp"

smf::Song demoSong();

#endif
