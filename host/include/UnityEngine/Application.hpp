// Stand-in game-type header: the simulated game defines this type in standin/game.hpp.
#pragma once

#include "standin/game.hpp"
