// A door in front of the academy for the end-to-end runs: a port on which nothing listens (the
// academy out of reach: connections are refused) until the file <open> appears; from then on
// every connection goes through to the academy's port, TLS and all.
//   node tests/e2e/gate.mjs <academy port> <open> <port file>
// Writes its port to <port file> once it is reserved, and "<open>.done" once the door is open.
import { createServer, connect } from "node:net";
import { existsSync, writeFileSync } from "node:fs";

const [target, open, portFile] = process.argv.slice(2);
const reserve = createServer();
reserve.listen(0, "127.0.0.1", () => {
  const { port } = reserve.address();
  reserve.close(() => {
    writeFileSync(portFile, String(port));
    const wait = setInterval(() => {
      if (!existsSync(open)) return;
      clearInterval(wait);
      createServer((inside) => {
        const academy = connect(Number(target), "127.0.0.1");
        inside.pipe(academy).pipe(inside);
        inside.on("error", () => academy.destroy());
        academy.on("error", () => inside.destroy());
      }).listen(port, "127.0.0.1", () => writeFileSync(`${open}.done`, "1"));
    }, 50);
  });
});
