// Marks the link of the page being read.
for (const a of document.querySelectorAll("header nav a")) {
  if (a.getAttribute("href") === location.pathname) a.classList.add("here");
}
