// Stand-in game-type header: the simulated game defines this type in hostplatform/game.hpp.
#pragma once

#include "hostplatform/game.hpp"
