#include "tools/tool_table.h"

#include <iterator>

#include "tools/copies/family.h"
#include "tools/discovery/family.h"
#include "tools/profiles/family.h"

namespace tavrin::tools {

Family tool_table() {
  Family table;
  for (Family family : {
           discovery_tools(),  // #1-#4
           profile_tools(),    // #5-#8
           copy_tools(),       // #17-#18
           // 1C operations, sources, deploy, install, stack and update tools follow, in that order.
       })
    table.insert(table.end(), std::make_move_iterator(family.begin()), std::make_move_iterator(family.end()));
  return table;
}

}  // namespace tavrin::tools
