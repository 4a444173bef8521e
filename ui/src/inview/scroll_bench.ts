// Scrolls a 50,000-row virtual list through the real view, one step per
// frame, and measures the time between frames.
import { mount, tick } from "svelte";
import ListFixture from "./ListFixture.svelte";

export interface ScrollFigures {
  rows: number;
  frames: number;
  meanMs: number;
  p95Ms: number;
  worstMs: number;
  drawnRows: number;
}

const ROWS = 50_000;
const FRAMES = 600;
const STEP_PX = 400;

export async function runScrollBench(target: HTMLElement): Promise<ScrollFigures> {
  mount(ListFixture, { target, props: { count: ROWS } });
  await tick();
  const scroller = target.querySelector<HTMLElement>("[role=listbox]")!;
  const times: number[] = [];
  await new Promise<void>((done) => {
    let last = 0;
    const frame = (now: number): void => {
      if (last !== 0) times.push(now - last);
      last = now;
      if (times.length >= FRAMES) return done();
      scroller.scrollTop += STEP_PX;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const sorted = [...times].sort((a, b) => a - b);
  return {
    rows: ROWS,
    frames: times.length,
    meanMs: times.reduce((a, b) => a + b, 0) / times.length,
    p95Ms: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    worstMs: sorted[sorted.length - 1] ?? 0,
    drawnRows: scroller.querySelectorAll("[role=option]").length,
  };
}
