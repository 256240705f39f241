// The Socials controller for module tests, with a scripted service: every call is logged and
// waits until the test answers it, and a stand-in for the injected group surface.
import { useEffect } from "react";
import { createSocialsController } from "../../../account/socials-controller.jsx";

const calls = [];
function pending(name, args) {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  calls.push({ name, args, resolve, reject, settled: false });
  return promise;
}
const op = (name) => (...args) => pending(name, args.slice(1));
const service = {
  loadSocialSnapshot: op("loadSocialSnapshot"),
  searchSocialPlayers: op("searchSocialPlayers"),
  sendSocialFriendRequest: op("sendSocialFriendRequest"),
  respondToSocialFriendRequest: op("respondToSocialFriendRequest"),
  cancelSocialFriendRequest: op("cancelSocialFriendRequest"),
  loadSocialMessages: op("loadSocialMessages"),
  sendSocialMessage: op("sendSocialMessage"),
  profiles: { load: op("profiles.load"), mutual: op("profiles.mutual") },
};

const groupEvents = [];
function GroupsDouble({ account, friends, onInvitationCount }) {
  useEffect(() => {
    groupEvents.push(["mount", account.id, friends.length]);
    onInvitationCount(3);
    return () => groupEvents.push(["unmount"]);
  }, []);
  return <p className="groups-double">{`groups of ${account.username}`}</p>;
}

window.__socials = {
  calls,
  groupEvents,
  // The open calls of one operation, oldest first.
  open: (name) => calls.filter((c) => c.name === name && !c.settled),
  answer(name, value, failure) {
    const call = calls.find((c) => c.name === name && !c.settled);
    if (!call) throw new Error(`no open ${name}`);
    call.settled = true;
    if (failure !== undefined) call.reject(new Error(failure));
    else call.resolve(value);
  },
  count: (name) => calls.filter((c) => c.name === name).length,
  create(withGroups) {
    const controller = createSocialsController(document, {
      service, projectOrigin: "https://project.example.test", GroupsSurface: withGroups ? GroupsDouble : undefined,
    });
    window.__socials.controller = controller;
    return true;
  },
};
