// One-at-a-time runs of async steps: each step starts once every step handed in before it has
// settled, whatever its result, so steps that read and then write the same state cannot
// interleave.

/** A fresh chain; the function it answers runs `step` after the earlier ones, with its result. */
export function createChain(): <T>(step: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return (step) => {
    const run = tail.then(step, step);
    tail = run.catch(() => undefined);
    return run;
  };
}
