#include "tools/tool_table.h"

#include <iterator>

#include "tools/discovery/family.h"
#include "tools/infobase/family.h"
#include "tools/profiles/family.h"

namespace tavrin::tools {

Family tool_table() {
  Family table;
  for (Family family : {
           discovery_tools(),  // #1-#4
           profile_tools(),    // #5-#8
           infobase_tools(),   // #9-#16
           // Clones and test copies (#17-#18), then external processors, sources, deploy, install, stack and
           // update tools, then the client-server tools (#50-#55), in that order.
       })
    table.insert(table.end(), std::make_move_iterator(family.begin()), std::make_move_iterator(family.end()));
  return table;
}

}  // namespace tavrin::tools
