// The "academy" side of the end-to-end test: serves the remote page and writes each report it
// receives as one line to the file given as the second argument.
import { createServer } from "node:http";
import { readFileSync, appendFileSync, writeFileSync } from "node:fs";

const [page, reports, portFile] = process.argv.slice(2);
const html = readFileSync(page);
const server = createServer((req, res) => {
  if (req.method === "POST" && req.url === "/report") {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      appendFileSync(reports, body.replace(/\n/g, " ") + "\n");
      res.writeHead(204).end();
    });
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(html);
});
server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
