// The unzip library as a ZIP reader, driven through cUnzip.
#include <gtest/gtest.h>
