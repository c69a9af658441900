// The DOS machine as the stepper uses it: one machine with its history on
// (for going back) and the program's lines loaded, behind plain methods.

import { loadMachine } from "./machine.js";

// The machine's stops (MachineStop).
export const STOP = { RUNNING: 0, EXITED: 1, BUDGET: 2, DIVIDE: 3 };

// {program, input: bytes, listing, assembly: bytes, lineMap: text, budget}
export async function openMachine(options) {
  return loadMachine({ ...options, history: true });
}
