import { ProfilePage } from './ProfilePage';

export default function Page() {
  return <ProfilePage />;
}
