// The binding: loading the library, the name lists, the callbacks' rules.
#include <gtest/gtest.h>
