// The cloud-storage folders of this computer (Dropbox, iCloud Drive, OneDrive, Google Drive, Box),
// asked for each time Settings opens: places to save deliveries, sessions and reports to.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';

export function CloudFolders() {
  const [folders, setFolders] = useState(null);
  const [problem, setProblem] = useState(null);
  useEffect(() => {
    invoke('cloud_folders').then(setFolders, (sentence) => setProblem(String(sentence)));
  }, []);
  if (problem) return <p class="problem" id="cloud-problem">{problem}</p>;
  if (folders === null) return null;
  return (
    <div class="setting" id="cloud-folders">
      {folders.length === 0
        ? <p class="line">No cloud-storage folder (Dropbox, iCloud Drive, OneDrive, Google Drive or Box) was found on this computer.</p>
        : (
          <>
            <p class="line">Cloud-storage folders on this computer, to save to:</p>
            <ul>{folders.map((f) => <li key={f.path} data-path={f.path}>{f.name}: <span class="folder-path">{f.path}</span></li>)}</ul>
          </>
        )}
    </div>
  );
}
