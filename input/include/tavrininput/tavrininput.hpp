#pragma once
// The input subsystem as the program's start-up and the runtime reach it: the main
// thread's event pump, single-player mode and the players, and the controller answers.
#include "tavrininput/answers.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
