#include "app/mMain.h"

namespace kv::mMain {

int Main(int, char**) { return 0; }

}  // namespace kv::mMain
