// A placeholder page until the interface lands: it asks the core one question, shows the
// answer, and then lets the window appear.
import { commands } from "./bindings";
import "./style.css";

async function start() {
  const app = document.getElementById("app")!;
  const title = document.createElement("h1");
  title.textContent = "Tarvenel";
  const answer = document.createElement("p");
  answer.id = "memory";
  try {
    const mib = await commands.memorySize();
    answer.textContent = `The core is running on a machine with ${mib} MiB of memory.`;
  } catch (e) {
    answer.textContent = `The core did not answer: ${String(e)}`;
  }
  app.append(title, answer);
  await commands.closeSplashscreen();
}

start();
