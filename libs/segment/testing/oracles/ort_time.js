// Times ONNX Runtime's CPU runtime (npm package onnxruntime-node) on one graph with one input:
//   node ort_time.js MODEL INPUT.bin d0,d1,... THREADS RUNS
// prints "<best ms> <median ms>" after one untimed run.
"use strict";
const fs = require("fs");
const ort = require("onnxruntime-node");

async function main() {
  const [model, input, dims, threads, runs] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threads), interOpNumThreads: 1, executionMode: "sequential",
  });
  const raw = fs.readFileSync(input);
  const values = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const feeds = { [session.inputNames[0]]: new ort.Tensor("float32", values, dims.split(",").map(Number)) };
  await session.run(feeds);
  const times = [];
  for (let i = 0; i < Number(runs); ++i) {
    const start = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(`${times[0].toFixed(1)} ${times[Math.floor(times.length / 2)].toFixed(1)}`);
}

main().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
