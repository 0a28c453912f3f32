// Headers nearly every test file pulls in; precompiled once for the test
// executable (the library's own set plus GoogleTest).
#pragma once

#include "core/pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
