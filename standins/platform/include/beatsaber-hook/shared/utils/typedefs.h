// Stand-in: the runtime's core types (classes, methods, objects, managed texts).
#pragma once

#include "hostplatform/runtime.hpp"
