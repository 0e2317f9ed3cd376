// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** Ctrl-C or SIGTERM during a render of surla-render. The signal only raises a flag; the render
    loops look at it between blocks and stop, so that the file being written is removed rather than
    left half done.
*/
namespace Interruption
{
/** Installs the handlers of SIGINT and SIGTERM; called once, at start-up. */
void listen();

/** True once either signal has arrived. */
bool requested();
} // namespace Interruption
