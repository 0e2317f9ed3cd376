// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "RenderOptions.h"

/** What surla-render does once its command line is read. Each command prints its own errors and
    figures and returns the program's exit code. Main thread only.
*/
namespace Commands
{
/** --list-patches: the factory patches' names, one a line, in bank order. */
int listPatches();

/** --midi or --demo: one render into one file. */
int renderOne (const RenderOptions::Options& options);

/** --bank: every factory patch through a fresh processor, each into its own file. */
int renderBank (const RenderOptions::Options& options);
} // namespace Commands
