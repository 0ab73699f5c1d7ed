// Runs ONNX Runtime's CPU runtime (npm package onnxruntime-node) on a list of jobs, one intra-op
// thread: each line of the jobs file is "<model> <input.bin> <d0,d1,...> <out prefix>"; each output
// k is written to "<out prefix>.<k>.bin" (float32, little-endian) in the model's output order.
//   node ort_run.js JOBS [--time N]   with --time, runs each job N more times and prints
//                                     "<model> <best ms> <median ms>" per job
"use strict";
const fs = require("fs");
const ort = require("onnxruntime-node");

async function main() {
  const lines = fs.readFileSync(process.argv[2], "utf8").split("\n").filter((l) => l.trim());
  const timeAt = process.argv.indexOf("--time");
  const repeats = timeAt > 0 ? Number(process.argv[timeAt + 1]) : 0;
  const sessions = new Map();
  for (const line of lines) {
    const [model, input, dims, prefix] = line.split(" ");
    if (!sessions.has(model)) {
      sessions.set(model, await ort.InferenceSession.create(model, {
        intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: "sequential",
      }));
    }
    const session = sessions.get(model);
    const raw = fs.readFileSync(input);
    const values = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
    const feeds = { [session.inputNames[0]]: new ort.Tensor("float32", values, dims.split(",").map(Number)) };
    const result = await session.run(feeds);
    session.outputNames.forEach((name, k) => {
      fs.writeFileSync(`${prefix}.${k}.bin`, Buffer.from(result[name].data.buffer, result[name].data.byteOffset,
                                                         result[name].data.byteLength));
    });
    if (repeats > 0) {
      const times = [];
      for (let i = 0; i < repeats; ++i) {
        const start = process.hrtime.bigint();
        await session.run(feeds);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
      times.sort((a, b) => a - b);
      console.log(`${model} ${times[0].toFixed(3)} ${times[Math.floor(times.length / 2)].toFixed(3)}`);
    }
  }
}

main().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
