#pragma once
// The demo data of a local run (scripts/run) on a test's stand-in: kyr-seed-demo run against it.

#include "kyr_api-3/network_interface.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace KYR::ClientGUI::testing {

/// The stand-in arguments of a local run's table of rock types, which the demo's constrained
/// properties refer to.
inline std::vector<std::string> demoTableArguments() {
    return {"--table", "demo.lithology:id,code,name", "--row", "demo.lithology:1,SST,sandstone",
            "--row",   "demo.lithology:2,LST,limestone", "--row", "demo.lithology:3,CLY,clay"};
}

/// Runs the seed program against the stand-in of `admin`, the password in its environment; its
/// exit status (-1 when it did not run to its end).
inline int runSeed(const ClientUtils::NetworkPtr& admin) {
    const auto host = admin->getEndPoint()->host;
    std::vector<std::string> args{KYR_SEED_DEMO_PROGRAM, "--host", host->host, "--port", std::to_string(host->port),
                                  "--user", host->user};
    if (!host->certificatePath.empty()) args.insert(args.end(), {"--ca", host->certificatePath});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"KYR_SEED_PASSWORD=" + host->password};
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace KYR::ClientGUI::testing
