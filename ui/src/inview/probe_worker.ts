// A worker's fetches answer to no page policy of the main document (its
// script is served without one), so only the shell's content filter stands
// between it and the network: it tries the address it is given and says
// whether the server answered.
self.onmessage = (event: MessageEvent<string>) => {
  fetch(event.data).then(
    (response) => response.text().then((text) => self.postMessage(`reached: ${text}`)),
    (error: unknown) => self.postMessage(`blocked: ${String(error)}`),
  );
};
