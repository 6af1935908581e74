// Installs the runner's side of rollback multiplayer (rollback/rollback_runner_link.h).
#pragma once

void InstallRollbackRunnerLink();
