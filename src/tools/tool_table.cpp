#include "tools/tool_table.h"

#include <iterator>

#include "tools/bundle/family.h"
#include "tools/config_sources/family.h"
#include "tools/copies/family.h"
#include "tools/deploy/family.h"
#include "tools/discovery/family.h"
#include "tools/infobase/family.h"
#include "tools/processors/family.h"
#include "tools/profiles/family.h"
#include "tools/server/family.h"
#include "tools/shell/family.h"
#include "tools/source_load/family.h"
#include "tools/stack_access/family.h"
#include "tools/stack_run/family.h"
#include "tools/stack_setup/family.h"
#include "tools/test_runs/family.h"
#include "tools/update/family.h"

namespace tavrin::tools {

Family tool_table() {
  Family table;
  for (Family family : {
           discovery_tools(),      // #1-#4
           profile_tools(),        // #5-#8
           infobase_tools(),       // #9-#16
           copy_tools(),           // #17-#18
           processor_tools(),      // #19-#20
           config_source_tools(),  // #21-#24
           source_load_tools(),    // #25-#27
           deploy_tools(),         // #28-#32
           bundle_tools(),         // #33-#36
           stack_setup_tools(),    // #37-#38
           stack_access_tools(),   // #39-#43
           stack_run_tools(),      // #44-#47
           update_tools(),         // #48-#49
           server_tools(),         // #50-#55
           test_run_tools(),       // #56
           shell_tools(),          // #57
       })
    table.insert(table.end(), std::make_move_iterator(family.begin()), std::make_move_iterator(family.end()));
  return table;
}

}  // namespace tavrin::tools
