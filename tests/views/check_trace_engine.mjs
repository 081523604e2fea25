// Opens a chrome trace of a generated report with the trace engine of a browser's developer
// tools and checks what a person would see there: one thread per tile, named after it, holding
// every step and activity event of the tile, and trace bounds that enclose every event.
//
// usage: node check_trace_engine.mjs <trace engine folder> <render_sample program> <clock hz> <output>
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const TILES = 12;
const STEPS = 9;

const [engineDir, program, clock, output] = process.argv.slice(2);
execFileSync(program, ['trace', String(TILES), String(STEPS), clock, output]);
const trace = JSON.parse(fs.readFileSync(output, 'utf8'));
const {analyzeEvents} = await import(pathToFileURL(path.join(engineDir, 'analyze-trace.mjs')).href);
const {parsedTrace} = await analyzeEvents(trace.traceEvents);

const failures = [];
const expect = (condition, what) => {
  if (!condition) failures.push(what);
};

const complete = trace.traceEvents.filter((event) => event.ph === 'X');
const first = Math.min(...complete.map((event) => event.ts));
const last = Math.max(...complete.map((event) => event.ts + event.dur));
const bounds = parsedTrace.data.Meta.traceBounds;
// The engine counts in whole microseconds at its edges; allow for that rounding only.
expect(first > 0, `first event at ts ${first}`);
expect(bounds.min <= first && first - bounds.min < 1, `bounds start at ${bounds.min}, first event at ${first}`);
expect(bounds.max >= last && bounds.max - last < 1, `bounds end at ${bounds.max}, last event ends at ${last}`);

const threads = parsedTrace.data.Renderer.processes.get(1)?.threads;
expect(threads?.size === TILES, `${threads?.size} threads`);
for (let tile = 0; tile < TILES; ++tile) {
  const thread = threads?.get(tile);
  const events = complete.filter((event) => event.tid === tile).length;
  expect(thread?.name === `tile ${tile}`, `thread ${tile} is named ${thread?.name}`);
  expect(thread?.entries.length === events, `tile ${tile}: ${thread?.entries.length} entries, ${events} events`);
}

for (const failure of failures) console.error('check_trace_engine:', failure);
process.exit(failures.length === 0 ? 0 : 1);
