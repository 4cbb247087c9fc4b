// A loopback image host that answers every upload at once with a valid reply, fast enough that a
// batch of thousands of uploads measures the application and not the host. Prints its port.
//
//   node bench/app/fast_host.mjs        -> "PORT\n" on standard output, runs until killed
import http from 'node:http';

let seq = 0;
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    const id = `id${++seq}`;
    const url = `http://localhost:${server.address().port}/images/${id}.jpg`;
    const body = JSON.stringify({
      status_code: 200,
      status_txt: 'OK',
      image: { url, url_viewer: `http://localhost:${server.address().port}/image/${id}`, id_encoded: id, medium: { url }, thumb: { url } },
    });
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
