// The fake 1cv8: a stand-in for the 1C:Enterprise platform's executable in
// DESIGNER, ENTERPRISE and CREATEINFOBASE modes, for tests on hosts without
// the platform. tests/fakes/README.md is its contract.

#include <iostream>

#include "common/environment.h"
#include "createinfobase.h"
#include "designer.h"
#include "enterprise.h"

using namespace fake1cv8;

int main(int argc, char** argv) {
  auto invocation = parse_invocation(fake::arguments_of(argc, argv));
  if (!invocation) {
    std::cerr << "1cv8 (fake): the first argument must be DESIGNER, ENTERPRISE or CREATEINFOBASE" << std::endl;
    return 1;
  }
  Session session(*invocation);
  if (invocation->mode == Mode::CreateInfobase) return finish(session, run_createinfobase(session));
  if (auto code = open_session(session)) return finish(session, *code);
  if (invocation->mode == Mode::Enterprise) return finish(session, run_enterprise(session));
  return finish(session, run_designer(session));
}
