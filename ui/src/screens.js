// The sidebar's screens, in order, with the one line each says until its commands exist.

export const screens = [
  { id: 'home', title: 'Home', section: null, line: 'Open a folder to start working on it.' },
  { id: 'cutdowns', title: 'Cutdowns', section: 'Make', line: 'Shorter edits of a track made from its stems: its bars, sections, hook and ending.' },
  { id: 'prepare', title: 'Prepare a folder', section: 'Make', line: 'Take a folder of stems into a DAW session: scan it, choose the DAW and check the plan of what will be written.' },
  { id: 'checks', title: 'Delivery checks', section: 'Deliver and check', line: 'Check a delivery against a spec: choose the delivery folder and a spec, then see what passed and what to fix.' },
  { id: 'spec', title: 'Check a spec', section: 'Deliver and check', line: 'Open a delivery spec or a check receipt to see where it came from, what to be careful of, any problems with it and what it checks, then check a delivery against it.' },
  { id: 'metadata', title: 'Metadata', section: 'Deliver and check', line: 'Read and edit the tags embedded in a folder of audio, then write them into copies or the files themselves, with undo.' },
  { id: 'samples', title: 'Samples', section: 'Sounds', line: 'Scan a sample library: see what each sound is, find duplicates, and organise a copy of it.' },
  { id: 'library', title: 'Library', section: 'Sounds', line: 'Every sound of the folders you have scanned: filter, sort, star your favourites and keep collections.' },
  { id: 'convert', title: 'Convert', section: 'Tools', line: "Copy a folder's audio at one sample rate and bit depth into a new folder, every file checked after writing." },
  { id: 'batch', title: 'Batch', section: 'Tools', line: 'Check many deliveries against one spec, with a report for each and a summary of them all.' },
  { id: 'watch', title: 'Watch folder', section: 'Tools', line: 'Check each delivery that arrives in a folder once it has stopped changing.' },
  { id: 'audit', title: 'Audit trail', section: 'Studio', line: 'What Zelv did in your folders, and when.' },
  { id: 'profile', title: 'Studio profile', section: 'Studio', line: "Share a studio's house settings between computers." },
  { id: 'settings', title: 'Settings', section: null, line: 'Choose how Zelv Audio looks.' },
];
